"""The localisation summary of the miss analysis."""
import numpy as np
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


PLATES = np.array([[100, 100, 160, 120], [300, 300, 340, 312]], np.float32)
LAYOUT = [{"kind": "sign", "box": [0, 400, 200, 500]},
          {"kind": "vehicle", "box": [150, 380, 500, 600]},   # drawn over the sign's right end
          {"kind": "plate mount", "box": [290, 290, 350, 320]}]


@pytest.mark.parametrize("box, found, layout, what", [
    ([104, 102, 158, 121], [True, False], LAYOUT, "plate: second box"),
    ([120, 105, 135, 115], [False, False], LAYOUT, "plate: part"),      # a quarter of the plate
    ([90, 95, 150, 125], [False, False], LAYOUT, "plate: box off"),
    ([10, 420, 60, 440], [False, False], LAYOUT, "text: sign"),
    ([170, 420, 190, 440], [False, False], LAYOUT, "vehicle part"),     # the vehicle is on top
    ([285, 312, 300, 318], [False, False], LAYOUT, "plate mount"),
    ([600, 600, 640, 620], [False, False], LAYOUT, "by an ignore region"),
    ([700, 50, 740, 60], [False, False], LAYOUT, "background"),
    ([10, 420, 60, 440], [False, False], None, "background"),           # a set without layouts
])
def test_false_box_is_named_by_what_it_sits_on(box, found, layout, what):
    from miss_analysis import what_false
    ignore = np.array([[620, 590, 700, 640]], np.float32)
    assert what_false(np.array(box, np.float32), PLATES, ignore, np.array(found), layout) == what


def test_false_boxes_are_counted_as_the_evaluation_counts_them(tmp_path):
    """Every box the evaluation counts false is listed, a second box on a found plate among
    them, and none on an ignore region; the layout beside the labels names them."""
    from evaluate import match
    from miss_analysis import plate_rows
    shard = tmp_path / "shard-9"
    shard.mkdir()
    rec = {"file": "000000.jpg", "size": [800, 800], "boxes": PLATES.tolist(), "texts": ["AB12", "CD34"],
           "ignore": [[620, 590, 700, 640]]}
    (shard / "layout.jsonl").write_text('{"file": "000000.jpg", "layout": %s}\n' % str(LAYOUT).replace("'", '"'))
    boxes = np.array([[100, 100, 160, 120], [102, 101, 161, 121], [625, 592, 698, 640],
                      [10, 420, 60, 440], [300, 300, 340, 312]], np.float32)
    scores = np.array([0.9, 0.8, 0.7, 0.5, 0.3], np.float32)

    def detect(path, size, conf):
        keep = scores >= conf
        return boxes[keep], scores[keep]

    plates, falses = plate_rows([(shard / "000000.jpg", rec)], detect, 640)
    assert [p["found"] for p in plates] == [True, True]
    _, false = match(boxes, PLATES, np.array(rec["ignore"], np.float32))
    assert [f["what"] for f in falses] == ["plate: second box", "text: sign"] and false == 2
