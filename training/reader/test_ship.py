"""ship.py --config-only: the configurations written again for the networks already shipped."""
import json
import pathlib
import shutil
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from reader.vocab import NATIONAL_MAPPINGS  # noqa: E402
from ship import PREFIX, write_config_files  # noqa: E402

MODELS = pathlib.Path(__file__).resolve().parents[2] / "models"


@pytest.fixture
def folder(tmp_path):
    for name in ("fp32.dat", "int8.dat", "fp32_config.dat", "int8_config.dat"):
        shutil.copy(MODELS / f"{PREFIX}{name}", tmp_path / f"{PREFIX}{name}")
    return tmp_path


def test_config_only_restores_every_region_and_catalogues_the_files(folder):
    stale = json.loads((folder / f"{PREFIX}fp32_config.dat").read_text(encoding="utf-8"))
    del stale["national_mappings"]["exussrru"]
    (folder / f"{PREFIX}fp32_config.dat").write_text(json.dumps(stale), encoding="utf-8")
    write_config_files(folder)
    for name in ("fp32_config.dat", "int8_config.dat"):
        config = json.loads((folder / f"{PREFIX}{name}").read_text(encoding="utf-8"))
        assert config["national_mappings"] == NATIONAL_MAPPINGS
        assert config["input_size"] == stale["input_size"]
    catalog = json.loads((folder / "catalog.json").read_text())
    assert catalog[f"{PREFIX}int8_config.dat"]["size"] == (folder / f"{PREFIX}int8_config.dat").stat().st_size


def test_config_only_refuses_a_network_of_another_vocabulary(folder):
    path = folder / f"{PREFIX}fp32_config.dat"
    config = json.loads(path.read_text(encoding="utf-8"))
    config["vocab"] = config["vocab"][:-1]
    path.write_text(json.dumps(config), encoding="utf-8")
    with pytest.raises(SystemExit, match="vocabulary differs"):
        write_config_files(folder)
    assert json.loads(path.read_text(encoding="utf-8"))["vocab"] == config["vocab"]
