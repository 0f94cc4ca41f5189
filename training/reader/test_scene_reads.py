"""Whole-photo reads: only eval plates with a known text are scored, each by the output
plate that overlaps it most."""
import json

from reader.scene_reads import eval_plates, known_plates, score


def test_only_plates_whose_photo_and_crop_are_eval_rows_are_scored(tmp_path):
    scenes, crops = tmp_path / "scenes", tmp_path / "crops"
    scenes.mkdir()
    crops.mkdir()
    box = [[0, 0, 100, 30], [200, 0, 300, 30]]
    (scenes / "labels.csv").write_text(
        "file,width,height,split,boxes,open_images_id\n"
        f"a.jpg,640,480,eval,\"{json.dumps(box)}\",a\n"
        f"b.jpg,640,480,train,\"{json.dumps(box)}\",b\n")
    (crops / "labels.csv").write_text(
        "file,plate,split,country,rows,open_images_id,box\n"
        "0.jpg,AB1,eval,,1,a,1\n1.jpg,TR1,train,,1,a,0\n2.jpg,TR2,eval,,1,b,0\n")
    assert eval_plates(scenes, crops) == {"a.jpg": [([200, 0, 300, 30], "AB1")]}
    # the train rows, for choosing settings: a plate whose crop is an eval row stays out
    assert known_plates(scenes, crops, "train") == {}
    (crops / "labels.csv").write_text(
        "file,plate,split,country,rows,open_images_id,box\n3.jpg,TR3,train,,1,b,1\n2.jpg,TR2,eval,,1,b,0\n")
    assert known_plates(scenes, crops, "train") == {"b.jpg": [([200, 0, 300, 30], "TR3")]}


def test_each_plate_takes_the_output_that_overlaps_it_most():
    plates = {"a.jpg": [([0, 0, 100, 30], "AB1"), ([200, 0, 300, 30], "CD2")],
              "b.jpg": [([0, 0, 100, 30], "EF3")]}
    output = [
        {"filename": "/x/photos/a.jpg", "bbox": [30, 0, 130, 30], "ocr_text": "AB1"},   # IoU 0.54
        {"filename": "/x/photos/a.jpg", "bbox": [2, 0, 100, 30], "ocr_text": "A81"},    # better overlap, wrong
        {"filename": "/x/photos/a.jpg", "bbox": [250, 0, 350, 30], "ocr_text": "CD2"},  # IoU 0.33: not found
        {"filename": "/x/photos/b.jpg", "bbox": [0, 1, 99, 30], "ocr_text": "EF3"},
    ]
    got = score(plates, output)
    assert (got["plates"], got["found"], got["read"]) == (3, 2, 1)
    assert round(got["share"], 1) == 33.3 and got["share_found"] == 50.0
    assert got["reads"] == [("a.jpg", "AB1", "A81"), ("a.jpg", "CD2", None), ("b.jpg", "EF3", "EF3")]
    assert score(plates, [])["found"] == 0
