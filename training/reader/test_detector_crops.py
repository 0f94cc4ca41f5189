"""Detector-made crops: only training photos and texts, the product's own cut, and no crop
whose box cuts into its plate."""
import csv
import json

import numpy as np
import pytest
from PIL import Image

from reader.detector_crops import cut, known_texts, match, train_photos, write_set


@pytest.fixture
def scenes(tmp_path):
    """Two photos (one train, one eval) with two plates each, and crop texts for some plates
    of both: the eval photo's and the eval crops' texts must never come out."""
    root = tmp_path / "scenes"
    (root / "images").mkdir(parents=True)
    rows = [("p1.png", "train", [[10, 10, 110, 40], [150, 60, 250, 90]]),
            ("p2.png", "eval", [[10, 10, 110, 40], [150, 60, 250, 90]])]
    with open(root / "labels.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "width", "height", "split", "boxes", "open_images_id"])
        for i, (file, split, boxes) in enumerate(rows):
            img = np.full((120, 300, 3), 200, np.uint8)
            img[:, :, 0] = np.arange(300) % 256  # columns tell where a crop was cut
            Image.fromarray(img).save(root / "images" / file)
            w.writerow([file, 300, 120, split, json.dumps(boxes), file[:2]])
    crops = tmp_path / "crops"
    crops.mkdir()
    (crops / "labels.csv").write_text(
        "file,plate,split,country,rows,open_images_id,box\n"
        "c0.jpg,AB123,train,,1,p1,0\nc1.jpg,EVAL9,eval,,1,p1,1\n"
        "c2.jpg,CD456,train,,1,p2,0\n")
    return root, crops


def test_only_train_photos_and_train_texts_are_cut(scenes, tmp_path):
    root, crops = scenes
    texts, photos = known_texts(crops), train_photos(root)
    assert [p[1] for p in photos] == ["p1"] and set(texts) == {("p1", 0), ("p2", 0)}

    def detect(photo):  # a box on each plate, slightly off
        return np.array([[12.7, 9.2, 111.9, 41.5], [149, 61, 251, 89]], np.float32), np.array([0.9, 0.8])

    out = tmp_path / "out"
    counts = write_set(out, photos, texts, [("d", detect)])
    rows = list(csv.DictReader(open(out / "labels.csv")))
    assert [(r["plate"], r["split"]) for r in rows] == [("AB123", "train")] and counts["crops"] == 1
    got = np.asarray(Image.open(out / "images" / rows[0]["file"]))
    assert got.shape[:2] == (32, 99) and got[0, 0, 0] == 12  # truncated as the product cuts


@pytest.mark.parametrize("box, kept", [
    ([10, 10, 110, 40], True),
    ([5, 6, 116, 44], True),     # looser on every side
    ([16, 10, 110, 40], True),   # 6 % in on the left
    ([19, 10, 110, 40], False),  # 9 % in on the left: characters cut off
    ([10, 16, 110, 40], False),  # 20 % in at the top
])
def test_boxes_that_cut_into_the_plate_are_left_out(scenes, tmp_path, box, kept):
    root, crops = scenes
    counts = write_set(tmp_path / "out", train_photos(root), known_texts(crops),
                       [("d", lambda photo: (np.array([box], np.float32), np.array([0.9])))])
    assert counts["crops"] == int(kept) and counts["cut off"] == int(not kept)


def test_matching_takes_the_best_box_once_per_plate_and_needs_half_overlap():
    plates = np.array([[0, 0, 100, 30], [200, 0, 300, 30]], np.float32)
    boxes = np.array([[2, 0, 100, 30], [0, 0, 98, 31], [200, 0, 240, 30]], np.float32)
    # The better-scored box 1 takes plate 0; box 0 has no free plate left; box 2 overlaps plate
    # 1 by 0.4 only.
    assert match(plates, boxes, np.array([0.5, 0.9, 0.8])) == {0: 1}
    assert match(plates, boxes[:0], np.array([])) == {}


def test_a_box_outside_the_photo_is_clamped_or_dropped():
    photo = Image.new("RGB", (50, 20))
    assert cut(photo, [-5.5, -2, 60, 30]).size == (50, 20)
    assert cut(photo, [55, 0, 70, 10]) is None
