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


def test_stream_yields_input_sized_crops_with_end_terminated_targets():
    try:
        fonts.available("train")
    except RuntimeError as missing:
        pytest.skip(str(missing))
    data = SyntheticPlates((64, 192), 16, seed=3, strength=multiprocessing.Value("d", 1.0), crops_per_plate=3)
    stream = iter(data)
    for _ in range(12):
        image, slots, ctc, n = next(stream)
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
