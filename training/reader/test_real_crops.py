"""The real-crop source: only training rows reach the network, in the asked share of each batch."""
import math
import random

import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("cv2")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

from reader.dataset import END, IGNORE  # noqa: E402
from reader.real_crops import (MixedStream, RealCrops, augment, eval_rows, held_back_rows, labels,  # noqa: E402
                               parse_set_weights, pass_order, train_rows, weighted_train_rows)
from reader.vocab import tokenize  # noqa: E402


def write_set(root, name, rows, extra_column=False):
    """A set folder whose pictures are flat grey levels that name their row, so that a yielded
    crop tells which row it came from whatever the augmentation did to its geometry."""
    folder = root / name
    (folder / "images").mkdir(parents=True)
    header = "file,plate,split" + (",country" if extra_column else "")
    lines = [header]
    for i, (text, split, grey) in enumerate(rows):
        Image.new("RGB", (120 + 7 * i, 40), (grey, grey, grey)).save(folder / "images" / f"{i}.png")
        lines.append(f"{i}.png,{text},{split}" + (",XX" if extra_column else ""))
    (folder / "labels.csv").write_text("\n".join(lines) + "\n")


@pytest.fixture
def sets(tmp_path):
    # Eval rows are white, training rows dark: a white crop out of the stream is an eval row.
    write_set(tmp_path, "a", [("AB123", "train", 12), ("EVAL1", "eval", 255), ("CD456", "train", 36)])
    write_set(tmp_path, "b", [("EVAL2", "eval", 255), ("XY99Z", "train", 108)], extra_column=True)
    return tmp_path


def test_eval_rows_can_never_be_drawn(sets):
    rows = train_rows(sets, ["a", "b"])
    assert sorted(t for _, t in rows) == ["AB123", "CD456", "XY99Z"]
    assert sorted(t for _, t, _ in eval_rows(sets, ["a", "b"])) == ["EVAL1", "EVAL2"]
    stream = iter(RealCrops(rows, (64, 192), 16, seed=1, augment_strength=0.0))
    eval_tokens = {tuple(tokenize(t)) for t in ("EVAL1", "EVAL2")}
    for _ in range(60):
        image, slots, _, n, _ = next(stream)
        assert image.max() < 0.5, "a white (eval) picture was drawn"
        assert tuple(slots[:n].tolist()) not in eval_tokens


@pytest.mark.parametrize("split", ["", "test", "Train"])
def test_a_set_with_an_unknown_split_is_refused(tmp_path, split):
    write_set(tmp_path, "c", [("AB123", "train", 20), ("CD456", split, 40)])
    with pytest.raises(ValueError, match="split"):
        labels(tmp_path, "c")


def test_real_items_carry_their_own_text_as_targets(sets):
    rows = train_rows(sets, ["a", "b"])
    by_grey = {12: "AB123", 36: "CD456", 108: "XY99Z"}
    stream = iter(RealCrops(rows, (64, 192), 16, seed=2, augment_strength=1.0))
    seen = set()
    for _ in range(30):
        image, slots, ctc, n, weight = next(stream)
        assert image.shape == (3, 64, 192) and weight == 1.0
        # Augmentation scales brightness by 0.7-1.25, which keeps grey levels three times
        # apart from each other.
        grey = min(by_grey, key=lambda g: abs(math.log(g / (float(image.median()) * 255))))
        want = tokenize(by_grey[grey])
        assert slots[:n].tolist() == want and slots[n] == END and (slots[n + 1:] == IGNORE).all()
        assert ctc[:n].tolist() == want
        seen.add(grey)
    assert seen == set(by_grey), "every training row comes round in the shuffled passes"


def test_set_weights_set_how_often_their_rows_come(sets):
    rows, weights = weighted_train_rows(sets, ["a", "b"], {"a": 0, "b": 2.5})
    assert [t for _, t in rows] == ["AB123", "CD456", "XY99Z"] and weights == [0, 0, 2.5]
    rng = random.Random(3)
    counts = [0, 0, 0]
    for _ in range(400):
        order = pass_order(rng, weights)
        assert order.count(2) in (2, 3)
        for i in order:
            counts[i] += 1
    assert counts[:2] == [0, 0] and 2.4 < counts[2] / 400 < 2.6
    # Through the stream: the rows of a set weighing 0 never come (a and b have other greys).
    stream = iter(RealCrops(rows, (64, 192), 16, seed=1, augment_strength=0.0, row_weights=weights))
    assert all(abs(float(next(stream)[0].median()) - 108 / 255) < 0.02 for _ in range(20))


@pytest.mark.parametrize("spec, want", [
    ("", {}), ("b=2", {"b": 2.0}), (" a=0.5 , b=3,", {"a": 0.5, "b": 3.0}),
    ("c=2", "one of"), ("a", "one of"), ("a=-1", "below 0"), ("a=x", "could not convert"),
    ("a=nan", "below 0")])
def test_set_weights_are_read_from_the_option(spec, want):
    if isinstance(want, dict):
        assert parse_set_weights(spec, ["a", "b"]) == want
    else:
        with pytest.raises(ValueError, match=want):
            parse_set_weights(spec, ["a", "b"])


def test_row_weights_and_geometry_flags_must_match_the_rows(sets):
    rows = train_rows(sets, ["a"])
    for weights in ([1.0], [0.0, 0.0]):
        with pytest.raises(ValueError):
            RealCrops(rows, (64, 192), 16, seed=1, row_weights=weights)
    with pytest.raises(ValueError, match="geometry"):
        RealCrops(rows, (64, 192), 16, seed=1, geometry=[False])


class Tagged(torch.utils.data.IterableDataset):
    """Items that say which stream they came from."""

    def __init__(self, tag):
        self.tag = tag

    def __iter__(self):
        while True:
            yield torch.zeros(1), self.tag


@pytest.mark.parametrize("share, batch, workers, real_per_batch", [
    (0.5, 96, 0, 48), (0.25, 10, 2, 2), (0.0, 8, 0, 0), (1.0, 8, 2, 8), (0.3, 7, 0, 2)])
def test_every_batch_holds_the_asked_share_of_real_crops(share, batch, workers, real_per_batch):
    mixed = MixedStream(Tagged(0), Tagged(1), share, batch)
    loader = torch.utils.data.DataLoader(mixed, batch_size=batch, num_workers=workers)
    batches = iter(loader)
    for _ in range(6):
        _, tags = next(batches)
        assert int(tags.sum()) == real_per_batch


def test_real_share_outside_zero_to_one_is_refused():
    with pytest.raises(ValueError):
        MixedStream(Tagged(0), Tagged(1), 1.5, 8)


def test_augmentation_keeps_the_plate_in_the_crop():
    """A dark plate on a light crop: after any augmentation the plate's ink is still inside
    and most of the crop is still the crop (no large blank or mirrored border)."""
    rng = random.Random(4)
    img = np.full((50, 200, 3), 230, np.uint8)
    img[10:40, 20:180] = 30
    crop = Image.fromarray(img)
    widths, heights = [], []
    for _ in range(80):
        out = np.asarray(augment(rng, crop, 1.0).convert("L"), np.float32)
        h, w = out.shape
        # Each side moves in by at most 6 % (across) and 10 % (up and down), out by 12 / 18 %.
        assert 0.88 * 200 <= w <= 1.24 * 200 and 0.8 * 50 <= h <= 1.36 * 50
        widths.append(w)
        heights.append(h)
        dark = out < 128
        assert 0.3 < dark.mean() < 0.7
        # The plate's columns stay inside: the left and right tenths are mostly light.
        assert dark[:, : w // 20].mean() < 0.5 and dark[:, -w // 20:].mean() < 0.5
    # The box's sides spread as the detector's do (about 5 / 7.5 % of the crop per side, so
    # sqrt(2) times that for the crop's size), less the untouched 15 % and the clipping.
    assert 0.04 < np.std(widths) / 200 < 0.09 and 0.06 < np.std(heights) / 50 < 0.13
    assert augment(rng, crop, 0.0) is crop


def test_held_back_rows_are_the_same_every_run_and_never_trained_on(tmp_path):
    texts = [f"HB{i:03d}" for i in range(200)]
    write_set(tmp_path, "a", [(t, "train", 10) for t in texts] + [("HB007", "train", 20), ("EVAL1", "eval", 255)])
    kept, held = train_rows(tmp_path, ["a"], hold_back=0.3), held_back_rows(tmp_path, ["a"], 0.3)
    assert sorted(kept + held) == sorted(train_rows(tmp_path, ["a"]))   # a split of the train rows
    assert not {t for _, t in kept} & {t for _, t in held}              # one plate text, one side
    assert 40 <= len(held) <= 80                                        # about the share asked
    assert held == held_back_rows(tmp_path, ["a"], 0.3)                  # fixed, not drawn per run
    assert set(held) <= set(held_back_rows(tmp_path, ["a"], 0.5))        # a larger share only adds
    assert held_back_rows(tmp_path, ["a"], 0.0) == []
    rows, weights = weighted_train_rows(tmp_path, ["a"], {}, hold_back=0.3)
    assert rows == kept and len(weights) == len(kept)


def test_every_real_set_is_read_with_a_region_the_reader_knows():
    """A set's figures are read through its region's character mask (`univ`: every
    character); a region name the reader lacks would silently read the set unmasked."""
    from reader.real_crops import SETS
    from reader.vocab import NATIONAL_MAPPINGS
    assert {"eu-crops", "eu2-crops", "br-crops", "ar-crops", "web-crops", "oi-crops"} <= set(SETS)
    assert all(region in NATIONAL_MAPPINGS or region == "univ" for region in SETS.values())


def test_a_detector_box_is_restyled_but_never_moved():
    """Without geometry the crop keeps its size and its plate stays where the box put it
    (a detector's tight box has no margin: a moved side would cut characters), while its look
    still changes."""
    rng = random.Random(5)
    img = np.full((30, 120, 3), 220, np.uint8)
    img[4:26, 3:117] = 25
    crop = Image.fromarray(img)
    changed = 0
    for _ in range(60):
        out = np.asarray(augment(rng, crop, 1.0, geometry=False).convert("L"), np.float32)
        assert out.shape == (30, 120)
        assert (out[6:24, 6:114] < 128).all() and (out[0, :] > 128).mean() > 0.9
        changed += not np.array_equal(out, np.asarray(crop.convert("L"), np.float32))
    assert changed > 30
