"""Which synthetic crops count as real-like: large enough and sharp enough."""
import pytest

cv2 = pytest.importorskip("cv2")

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

from reader.crop_measures import edge_steepness, real_like  # noqa: E402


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


def test_blur_makes_edges_shallow_whatever_the_contrast():
    sharp = edge_steepness(plate_crop())
    assert edge_steepness(plate_crop(blur=3)) < 0.6 * sharp
    faint = Image.fromarray((np.asarray(plate_crop()) * 0.3 + 90).astype(np.uint8))
    assert edge_steepness(faint) == pytest.approx(sharp, rel=0.1)


@pytest.mark.parametrize("blur, plate_w, expected", [
    (0.0, 160, True),    # sharp and large
    (0.0, 70, False),    # smaller than the real sets' plates
    (4.0, 160, False),   # blurrier than nine in ten real crops
])
def test_real_like_needs_size_and_sharpness(blur, plate_w, expected):
    assert real_like(plate_crop(blur=blur), {"plate_w": plate_w}) is expected
