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
