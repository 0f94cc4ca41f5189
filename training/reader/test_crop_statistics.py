"""Whole-set crop statistics: where a plate sits in its crop, and which crops count as real-like."""
import cv2
import numpy as np
import pytest
from PIL import Image

from reader.crop_statistics import picture_stats, real_like


def plate_crop(blur=0.0, size=(192, 64), box=(19, 6, 173, 58)):
    """A blue plate face with white bars for letters, on grey, as an RGB picture."""
    img = np.full((size[1], size[0], 3), 128, np.uint8)
    x0, y0, x1, y1 = box
    img[y0:y1, x0:x1] = (30, 70, 180)
    for x in range(x0 + 10, x1 - 10, 20):
        img[y0 + 10:y1 - 10, x:x + 6] = 240
    if blur:
        img = cv2.GaussianBlur(img, (0, 0), blur)
    return Image.fromarray(img)


def test_blue_plate_margins_and_lettering_are_found():
    stats = picture_stats(plate_crop())
    for key, want in [("margin left %", 10), ("margin right %", 10), ("margin top %", 9.4),
                      ("margin bottom %", 9.4), ("lettering left %", 15), ("lettering top %", 25)]:
        assert stats[key] == pytest.approx(want, abs=2.5), key
    assert picture_stats(plate_crop(blur=3))["edge steepness"] < 0.6 * stats["edge steepness"]


@pytest.mark.parametrize("blur, plate_w, expected", [
    (0.0, 160, True),    # sharp and large
    (0.0, 70, False),    # smaller than the real sets' plates
    (4.0, 160, False),   # blurrier than nine in ten real crops
])
def test_real_like_needs_size_and_sharpness(blur, plate_w, expected):
    assert real_like(plate_crop(blur=blur), {"plate_w": plate_w}) is expected
