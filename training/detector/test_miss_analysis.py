"""The localisation summary of the miss analysis."""
import pytest

from miss_analysis import box_fit


def test_box_fit_summarises_the_touched_plates_by_width():
    plates = [{"width_px": w, "fit": f} for w, f in [
        (10, 0.45), (12, 0.55), (14, 0.70),   # small: median 0.55, two of three at 0.5
        (20, 0.10),                           # only grazed: not a box on the plate
        (40, 0.90), (300, 0.80), (31.9, 0.0)]]
    fit = box_fit(plates)
    assert set(fit) == {"< 16 px", ">= 32 px"}
    assert fit["< 16 px"] == pytest.approx((0.55, 2 / 3, 3))
    assert fit[">= 32 px"] == pytest.approx((0.85, 1.0, 2))
