"""Mining the real training photos a detector gets wrong: false boxes and missed plates wide
enough to matter make a photo hard, and become its hard regions."""
import numpy as np
import pytest

from mine_real import hard_regions

PLATES = np.array([[10, 10, 70, 30], [200, 200, 212, 205]], np.float32)  # 60 px and 12 px wide


@pytest.mark.parametrize("boxes, scores, expected", [
    # both plates boxed, nothing else: not hard
    ([[11, 10, 70, 31], [200, 200, 212, 205]], [0.9, 0.6], []),
    # the wide plate boxed under the threshold: missed; the narrow one never makes a photo hard
    ([[11, 10, 70, 31]], [0.2], [[10, 10, 70, 30]]),
    # a box on a board far from any plate at the threshold is hard; one under it is not
    ([[11, 10, 70, 31], [300, 50, 360, 70], [400, 50, 460, 70]], [0.9, 0.3, 0.1], [[300, 50, 360, 70]]),
    # a box beside the plate (IoU between 0.1 and 0.5) is neither found nor false
    ([[40, 10, 100, 30]], [0.9], [[10, 10, 70, 30]]),
])
def test_hard_regions(boxes, scores, expected):
    got = hard_regions(PLATES, np.array(boxes, np.float32).reshape(-1, 4), np.array(scores, np.float32),
                       threshold=0.25, min_width=20)
    assert got == expected


def test_a_photo_without_plates_is_hard_only_for_its_false_boxes():
    none = np.zeros((0, 4), np.float32)
    assert hard_regions(none, none, np.zeros(0, np.float32), 0.25, 20) == []
    assert hard_regions(none, np.array([[5, 5, 50, 20]], np.float32), np.array([0.5], np.float32),
                        0.25, 20) == [[5.0, 5.0, 50.0, 20.0]]
