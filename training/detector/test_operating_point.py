"""Comparing detectors at an equal false-box rate: counts per threshold and the threshold
picked."""
import numpy as np
import pytest

pytest.importorskip("torch")

from operating_point import counts_at, equal_false_threshold  # noqa: E402

PLATE = [100, 100, 200, 130]
NONE = np.zeros((0, 4), np.float32)


def scene(boxes, scores, plates=(PLATE,), ignore=NONE):
    return (np.array(boxes, np.float32).reshape(-1, 4), np.array(scores, np.float32),
            np.array(plates, np.float32).reshape(-1, 4), np.asarray(ignore, np.float32).reshape(-1, 4))


def test_counts_match_the_kept_boxes_afresh_at_each_threshold():
    scenes = [
        # a misplaced box scored above the plate's own: at 0.25 the plate is found by the
        # second box and the first is false; above 0.6 only the misplaced one is kept
        scene([[150, 100, 250, 130], PLATE], [0.7, 0.6]),
        # a false box at 0.3 and a box on an ignore region, which counts neither way
        scene([[400, 400, 460, 420], [0, 0, 30, 10]], [0.3, 0.9], plates=(), ignore=[[0, 0, 30, 10]]),
    ]
    got = counts_at(scenes, [0.25, 0.5, 0.65, 0.8])
    assert got.tolist() == [[1, 2], [1, 1], [0, 1], [0, 0]]


@pytest.mark.parametrize("false, target, want", [
    ([0.5, 0.3, 0.2, 0.1], 0.3, 0.26),   # reached exactly
    ([0.5, 0.3, 0.2, 0.1], 0.25, 0.27),  # first at or below the target
    ([0.1, 0.1, 0.0, 0.0], 0.3, 0.25),   # below at the lowest tried
    ([0.5, 0.5, 0.5, 0.5], 0.1, 0.28),   # never reached: the highest tried
])
def test_equal_false_threshold(false, target, want):
    assert equal_false_threshold([0.25, 0.26, 0.27, 0.28], false, target) == want
