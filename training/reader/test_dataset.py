"""The training stream: its family mix and the crops it hands to the network."""
import multiprocessing

import pytest

pytest.importorskip("cv2")
torch = pytest.importorskip("torch")

from plates import fonts  # noqa: E402
from plates.render import FAMILY_SHARE, region_weights  # noqa: E402
from reader.dataset import IGNORE, TRAINING_SHARE, SyntheticPlates  # noqa: E402
from reader.vocab import END  # noqa: E402


def test_training_mix_covers_every_family():
    assert set(TRAINING_SHARE) == set(FAMILY_SHARE)
    assert sum(TRAINING_SHARE.values()) == pytest.approx(1.0)
    assert all(w > 0 for w in region_weights(TRAINING_SHARE).values())


def test_a_smaller_latin_scale_leans_the_mix_to_the_cjk_families_alone():
    from reader.dataset import CJK_FAMILIES, family_mix
    assert family_mix(1.0) == pytest.approx(TRAINING_SHARE)
    half = family_mix(0.5)
    assert sum(half.values()) == pytest.approx(1.0)
    cjk = sum(TRAINING_SHARE[f] for f in CJK_FAMILIES)
    assert sum(half[f] for f in CJK_FAMILIES) == pytest.approx(cjk / (cjk + 0.5 * (1 - cjk)))
    # Within each group the families keep their proportions.
    assert half["europe"] / half["ukuk"] == pytest.approx(TRAINING_SHARE["europe"] / TRAINING_SHARE["ukuk"])
    assert half["japan"] / half["china"] == pytest.approx(TRAINING_SHARE["japan"] / TRAINING_SHARE["china"])


def test_stream_yields_input_sized_crops_with_end_terminated_targets():
    try:
        fonts.available("train")
    except RuntimeError as missing:
        pytest.skip(str(missing))
    data = SyntheticPlates((64, 192), 16, seed=3, strength=multiprocessing.Value("d", 1.0), crops_per_plate=3)
    stream = iter(data)
    for _ in range(12):
        image, slots, ctc, n, _ = next(stream)
        assert image.shape == (3, 64, 192) and 0.0 <= image.min() and image.max() <= 1.0
        assert slots[n] == END and (slots[n + 1:] == IGNORE).all()
        assert (slots[:n] == ctc[:n]).all()


def test_validation_and_evaluation_crops_are_drawn_as_before():
    """Figures compare across runs only while the held-out crops stay the same: changes to the
    training mix must leave them alone (digests of crops drawn by the run-4 code)."""
    import hashlib

    from plates.render import REGIONS
    from reader.dataset import fixed_set
    try:
        fonts.available("heldout")
    except RuntimeError as missing:
        pytest.skip(str(missing))

    from reader.evaluate import real_range_set

    def digest(items):
        h = hashlib.sha256()
        for crop, text, region in items:
            h.update(f"{text}|{region}|{crop.size}".encode())
            h.update(crop.tobytes())
        return h.hexdigest()[:16]

    validation = fixed_set(64, (64, 192), 16, seed=4242, split="heldout", raw=True)
    evaluation = fixed_set(2 * len(REGIONS), (64, 192), 16, seed=90210, split="heldout", regions=REGIONS,
                           raw=True)
    # The real-range set (since run 9), one crop per region and two per CJK region.
    real_range = [(i.crop, i.text, i.region) for i in real_range_set(1, 2)]
    assert (digest(validation), digest(evaluation), digest(real_range)) == (
        "52418431988dba08", "8c28f86daf76e97d", "de7de41b8a70246f")


@pytest.mark.parametrize("record, crop_width, tail", [
    # plate_w, crop_w: the plate's share of the crop; a thumbnail shrinks the crop after degrade.
    ({"plate_w": 150.0, "crop_w": 170, "plate_h": 40.0, "blur_sigma": 1.0, "motion_blur": 0}, 170, False),
    ({"plate_w": 95.0, "crop_w": 105, "plate_h": 25.0, "blur_sigma": 0.0, "motion_blur": 0}, 105, True),
    ({"plate_w": 200.0, "crop_w": 210, "plate_h": 50.0, "blur_sigma": 0.0, "motion_blur": 0}, 100, True),
    ({"plate_w": 200.0, "crop_w": 210, "plate_h": 50.0, "blur_sigma": 2.5, "motion_blur": 0}, 210, True),
    ({"plate_w": 200.0, "crop_w": 210, "plate_h": 50.0, "blur_sigma": 1.9, "motion_blur": 7}, 210, True),
    ({"plate_w": 200.0, "crop_w": 210, "plate_h": 50.0, "blur_sigma": 1.9, "motion_blur": 5}, 210, False),
])
def test_small_or_blurred_crops_are_the_tail(record, crop_width, tail):
    from reader.dataset import is_tail
    assert is_tail(record, crop_width) == tail


def test_tail_weight_moves_no_draw_of_the_stream(monkeypatch):
    """Weighing the small and blurred crops changes the loss only: the crops and texts stay."""
    from reader import dataset
    try:
        fonts.available("train")
    except RuntimeError as missing:
        pytest.skip(str(missing))

    def first(n, weight):
        monkeypatch.setattr(dataset, "TAIL_WEIGHT", weight)
        stream = iter(SyntheticPlates((64, 192), 16, seed=5, strength=multiprocessing.Value("d", 1.0)))
        return [next(stream) for _ in range(n)]

    plain, weighed = first(24, 1.0), first(24, 3.0)
    assert all(torch.equal(a[0], b[0]) and torch.equal(a[1], b[1]) for a, b in zip(plain, weighed))
    assert {a[4] for a in plain} == {1.0} and {b[4] for b in weighed} == {1.0, 3.0}
