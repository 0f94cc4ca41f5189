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


def test_peak_fit_finds_the_peak_beside_the_centre_cell_and_the_box_decoded_there():
    torch = pytest.importorskip("torch")
    from peak_cells import peak_fit

    plate = [101.0, 101.0, 111.0, 104.0]             # centre cell (12, 13) of an 80 x 80 map
    raw = torch.zeros(1, 5, 80, 80)
    raw[0, 0] = -5.0
    raw[0, 3:5] = torch.log(torch.tensor([10.0, 3.0]) / 32).view(2, 1, 1)  # the plate's size
    raw[0, 1:3, 12, 13] = torch.tensor([-0.5 + 106 / 8 - 13, -0.5 + 102.5 / 8 - 12]).view(2)
    raw[0, 0, 12, 13] = 2.0
    assert peak_fit(raw, plate) == pytest.approx((False, 1.0, 1.0))
    raw[0, 0, 12, 14] = 3.0                          # the peak on the right-hand neighbour,
    raw[0, 1:3, 12, 14] = torch.tensor([-1.0, 0.3125])  # whose box sits 2 px right of the plate
    assert peak_fit(raw, plate) == pytest.approx((True, 1.0, 8 / 12))
    raw[0, 0, 12, 16] = 9.0                          # two cells off: another box, not this plate's
    assert peak_fit(raw, plate) == pytest.approx((True, 1.0, 8 / 12))
