"""The configuration checker, on the shipped configurations and on broken variants."""
import copy
import json
import pathlib

import pytest

from reader.check_config import check_config, check_model
from reader.vocab import NATIONAL_MAPPINGS, VOCAB, detokenize, make_config, tokenize

MODELS = pathlib.Path(__file__).resolve().parents[2] / "models"
SHIPPED = sorted(MODELS.glob("tavrin_anpr_r_v17_*_config.dat"))


@pytest.fixture
def config():
    return make_config((64, 192), 16)


def test_generated_config_is_sound(config):
    assert check_config(config) == []


@pytest.mark.parametrize("path", SHIPPED, ids=[p.name for p in SHIPPED])
def test_shipped_config_and_model_are_sound(path):
    config = json.loads(path.read_text(encoding="utf-8"))
    assert check_config(config) == []
    model = path.with_name(path.name.replace("_config.dat", ".dat"))
    pytest.importorskip("onnx")
    assert check_model(config, str(model)) == []


def _set(cfg, path, value):
    target = cfg
    for key in path[:-1]:
        target = target[key]
    if value is KeyError:
        del target[path[-1]]
    else:
        target[path[-1]] = value


@pytest.mark.parametrize("path, value, expected", [
    (("mean",), KeyError, 'missing key "mean"'),
    (("vocab",), "0123", '"vocab" must be an array of strings'),
    (("vocab", 5), "", "empty character entry"),
    (("vocab", 5), "0", "repeats entries"),
    (("national_mappings",), [], '"national_mappings" must be an object'),
    (("national_mappings", "korea"), KeyError, 'lacks the coarse region "korea"'),
    (("national_mappings", "exussrru"), KeyError, 'lacks 1 region(s), which would fall back to "univ": exussrru'),
    (("national_mappings", "asia"), KeyError, 'lacks 1 region(s), which would fall back to "univ": asia'),
    (("national_mappings", "germany"), [3, 4], 'key "germany" is not a region code'),
    (("national_mappings", "eude"), [4, 5, 6], "lacks the end index 3"),
    (("national_mappings", "eude"), [3, 4, 100000], "outside"),
    (("national_mappings", "eude"), [3, "4"], "array of integers"),
    (("national_mappings", "eude"), [0, 3], "allows no character"),
    (("std",), [1.0, 0.0, 1.0], '"std" must be positive'),
    (("mean",), [0.5], '"mean" must be an array of three numbers'),
    (("input_size",), [64], '"input_size" must be [height, width]'),
    (("input_size",), [64, 0], '"input_size" must be [height, width]'),
    (("max_seq_length",), 16.0, '"max_seq_length" must be a positive integer'),
])
def test_broken_configs_are_reported(config, path, value, expected):
    broken = copy.deepcopy(config)
    _set(broken, path, value)
    problems = check_config(broken)
    assert any(expected in p for p in problems), problems


def test_every_region_allows_end_and_only_vocabulary_indices():
    for code, indices in NATIONAL_MAPPINGS.items():
        assert 3 in indices and all(0 <= i < len(VOCAB) for i in indices), code


@pytest.mark.parametrize("text", ["B AB1234".replace(" ", ""), "DÜW Y 8893".replace(" ", ""),
                                  "서울12가3456", "123가4567", "京A12345", "粤Z1234港", "品川330あ1234",
                                  "なにわ500さ12"])
def test_plate_texts_tokenize_and_round_trip(text):
    assert detokenize(tokenize(text)) == text


def test_place_names_are_single_tokens():
    assert len(tokenize("品川330あ1234")) == 9
    assert len(tokenize("서울12가3456")) == 8


def test_unknown_character_is_refused():
    with pytest.raises(ValueError, match="not in the vocabulary"):
        tokenize("AB€12")
