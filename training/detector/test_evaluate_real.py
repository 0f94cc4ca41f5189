"""The real-photo evaluation: what counts as found, main and false, and the command end to end."""
import json
import math
import shutil

import numpy as np
import pytest

pytest.importorskip("torch")

from evaluate_real import (REPO, main, offset_to_default, pick_offsets, set_figures,  # noqa: E402
                           threshold_for_false_goal, with_offsets)


def arr(*boxes):
    return np.array(boxes, np.float32).reshape(-1, 4)


WIDE, NARROW = [100, 100, 180, 120], [300, 100, 320, 106]   # 80 and 20 px wide
# photo 1: a box on the wide plate (0.3), a box far from any plate (0.5), a loose box on the
# narrow plate (IoU about 0.3: neither found nor false) and a second box on the wide plate
# (0.2: not false, and not a second find)
PHOTO_1 = (arr(WIDE, NARROW),
           arr([101, 100, 181, 121], [500, 400, 560, 420], [296, 98, 326, 112], [110, 100, 190, 122]),
           np.array([0.3, 0.5, 0.9, 0.2], np.float32))
# photo 2: no plate, one box
PHOTO_2 = (arr(), arr([10, 10, 50, 20]), np.array([0.2], np.float32))


@pytest.mark.parametrize("threshold, main, all_, wide, false", [
    (0.1, 1.0, 0.5, 1.0, 2 / 2),    # the far box and photo 2's box
    (0.25, 1.0, 0.5, 1.0, 1 / 2),
    (0.4, 0.0, 0.0, 0.0, 1 / 2),    # the wide plate's box is gone, the far box stays
])
def test_figures_per_threshold(threshold, main, all_, wide, false):
    c = set_figures([PHOTO_1, PHOTO_2], threshold)
    assert c["photos"] == 2
    assert c["main"] == (main, 1)          # photo 2 has no main plate
    assert c["all"] == (all_, 2)
    assert c[">=30px"] == c[">=60px"] == (wide, 1)
    assert c["false_per_photo"] == pytest.approx(false)
    assert c["by_width"]["15-30px"] == (0.0, 1)
    assert c["by_width"]["60-120px"] == (wide, 1)
    assert c["by_width"]["0-15px"] == (None, 0)


def test_the_command_measures_only_eval_photos_of_both_sets(tmp_path, capsys):
    sample = json.loads((REPO / "samples/scene-01.json").read_text())
    box = sample["plates"][0]["box"]
    oi = tmp_path / "oi"
    (oi / "images").mkdir(parents=True)
    shutil.copy(REPO / "samples/scene-01.jpg", oi / "images/e.jpg")
    (oi / "images/t.jpg").write_bytes(b"not a picture: a train row must never be read")
    (oi / "labels.csv").write_text("file,width,height,split,boxes\n"
                                   f'e.jpg,1280,720,eval,"{[box]}"\n'
                                   't.jpg,1280,720,train,"[[1, 1, 50, 20]]"\n')
    br = tmp_path / "br"
    (br / "images").mkdir(parents=True)
    shutil.copy(REPO / "samples/scene-01.jpg", br / "images/b.jpg")
    (br / "gt.csv").write_text("file,plate,x1,y1,x2,y2,img_w,img_h\n"
                               f"b.jpg,RH983QD,{','.join(str(v) for v in box)},1280,720\n")
    report = main(["--oi-scenes", str(oi), "--br-scenes", str(br), "--thresholds", "0.1,0.25",
                   "--json", str(tmp_path / "r.json"), "--false-boxes", str(tmp_path / "false")])
    out = capsys.readouterr().out
    assert "oi eval split: 1 photos" in out and "br: 1 photos" in out and "0.25*" in out
    for name in ("oi eval split", "br"):
        low, default = report[name]
        assert low["main"] == (1.0, 1) and default["main"] == (1.0, 1)  # the sample's plate
        assert low["false_per_photo"] >= default["false_per_photo"]
    assert json.loads((tmp_path / "r.json").read_text()).keys() == report.keys()


def test_the_train_split_is_measured_only_when_asked(tmp_path, capsys):
    """--split train reads the train rows (how well a network fits them) and no eval row."""
    box = json.loads((REPO / "samples/scene-01.json").read_text())["plates"][0]["box"]
    oi = tmp_path / "oi"
    (oi / "images").mkdir(parents=True)
    shutil.copy(REPO / "samples/scene-01.jpg", oi / "images/t.jpg")
    (oi / "images/e.jpg").write_bytes(b"not a picture: an eval row is not read here")
    (oi / "labels.csv").write_text("file,width,height,split,boxes\n"
                                   'e.jpg,1280,720,eval,"[[1, 1, 50, 20]]"\n'
                                   f't.jpg,1280,720,train,"{[box]}"\n')
    report = main(["--oi-scenes", str(oi), "--br-scenes", str(tmp_path / "none"), "--split", "train",
                   "--thresholds", "0.25"])
    assert "oi train split: 1 photos" in capsys.readouterr().out
    assert report["oi train split"][0]["main"] == (1.0, 1)


def test_the_false_box_goal_picks_the_lowest_threshold_that_meets_it():
    assert threshold_for_false_goal([PHOTO_1, PHOTO_2], 0.5) == 0.21    # photo 2's box (0.2) goes
    assert threshold_for_false_goal([PHOTO_1, PHOTO_2], 1.0) == 0.05
    assert threshold_for_false_goal([PHOTO_1, PHOTO_2], 0.0) == 0.51    # the far box (0.5) goes too
    assert offset_to_default(0.25) == pytest.approx(0.0)
    assert offset_to_default(0.5) == pytest.approx(-math.log(3))


# Photos 1000 px wide. PLATE_PHOTO: a plate scored 0.5, a wide false box 0.4 and a narrow
# (2 % of the width) false box 0.6. OTHER_SET: one photo whose plate scores only 0.3.
PLATE_PHOTO = (arr(WIDE), arr(WIDE, [500, 400, 600, 430], [10, 10, 30, 16]),
               np.array([0.5, 0.4, 0.6], np.float32))
OTHER_SET = [(arr(WIDE), arr(WIDE), np.array([0.3], np.float32))]


def test_offsets_lower_every_box_and_narrow_boxes_once_more():
    (_, _, scores), = with_offsets([PLATE_PHOTO], [1000], -math.log(3), -1.0, 0.03)
    logit = np.log(scores / (1 - scores))
    assert logit == pytest.approx([-math.log(3), math.log(2 / 3) - math.log(3),
                                   math.log(1.5) - math.log(3) - 1.0], abs=1e-5)


@pytest.mark.parametrize("goal, floor, expect", [
    # the narrow false box needs its own lowering: every box lowered alike would lose the
    # other set's plate (0.3) long before the narrow box (0.6) goes
    (0.0, 1.0, None),
    # with the wide false box allowed, the narrow one goes by its own offset and the plates stay
    (1.0, 1.0, {"main": 1.0, "false": 1.0, "narrow": True}),
    # without the other set's floor, every box may be lowered far enough: no false box left
    (0.0, 0.0, {"main": 1.0, "false": 0.0}),
])
def test_pick_offsets_meets_the_false_box_goal_and_the_other_sets_floor(goal, floor, expect):
    picked = pick_offsets([PLATE_PHOTO], [1000], goal, OTHER_SET, [1000], floor)
    if expect is None:
        assert picked is None
        return
    assert picked["first"]["main"] == (expect["main"], 1)
    assert picked["first"]["false_per_photo"] == expect["false"]
    assert picked["second"]["main"][0] >= floor
    # the point is what the calibrated scores give, not only what the search thought
    rescored = with_offsets([PLATE_PHOTO], [1000], picked["score_offset"], picked["small_offset"],
                            picked["small_width"])
    assert set_figures(rescored, 0.25)["false_per_photo"] == expect["false"]
    if expect.get("narrow"):
        assert picked["small_offset"] < 0 and picked["score_offset"] >= math.log(1 / 3) - math.log(3 / 7)


def test_pick_offsets_raises_the_scores_of_a_file_with_room_under_the_false_box_goal():
    # the plate scores under the default threshold and nothing else is boxed: only a raise finds it
    weak_plate = (arr(WIDE), arr(WIDE), np.array([0.2], np.float32))
    picked = pick_offsets([weak_plate], [1000], 0.0)
    assert picked["score_offset"] > 0 and picked["first"]["main"] == (1.0, 1)
    rescored = with_offsets([weak_plate], [1000], picked["score_offset"], picked["small_offset"],
                            picked["small_width"])
    assert set_figures(rescored, 0.25)["main"] == (1.0, 1)
