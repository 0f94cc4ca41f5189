"""The renderer: every region draws plates whose text the reader's vocabulary and region allow."""
import random

import pytest

pytest.importorskip("cv2")

from plates import REGIONS, degrade, render_plate  # noqa: E402
from reader.vocab import NATIONAL_MAPPINGS, tokenize  # noqa: E402


@pytest.mark.parametrize("region", REGIONS)
def test_region_texts_fit_the_vocabulary_and_region(region):
    rng = random.Random(region)
    for split in ("train", "heldout"):
        for _ in range(4):
            sample = render_plate(rng, region, split=split)
            assert sample.region == region and sample.text
            allowed = set(NATIONAL_MAPPINGS[region])
            assert set(tokenize(sample.text)) <= allowed, sample.text
            assert sample.image.mode == "RGB" and sample.image.width >= 300


def test_same_seed_same_plate_and_crop():
    def make(seed):
        rng = random.Random(seed)
        sample = render_plate(rng)
        return sample.text, sample.image.tobytes(), degrade(rng, sample.image).tobytes()
    assert make(11) == make(11)
    assert make(11) != make(12)


def test_degraded_crop_goes_down_to_narrow_widths():
    rng = random.Random(3)
    widths = [degrade(rng, render_plate(rng, "eude").image).width for _ in range(60)]
    assert min(widths) < 90 and max(widths) > 200


def test_unknown_region_is_refused():
    with pytest.raises(ValueError, match="unknown plate region"):
        render_plate(random.Random(1), "narnia")
