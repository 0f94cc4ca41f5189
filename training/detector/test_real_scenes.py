"""The real-scene source: only training photos, boxes that stay on their plates."""
import json
import random

import numpy as np
import pytest
from PIL import Image

torch = pytest.importorskip("torch")

from data import SceneDataset  # noqa: E402
from real_scenes import (PASTE_GAP, RealAugment, RealPhoto, RealScenes,  # noqa: E402
                         mirror_keeping_plates, mosaic, paste_plates, zoom)

NONE = RealAugment(zoom=0, mosaic=0, mirror=0, colour=0, blur=0, jpeg=0)


def photo(path, size, plates, ground=(40, 40, 40), plate=(250, 250, 250)):
    """A dark photo with bright plates, each with a dark bar on its left third (so a mirrored
    plate is told from a readable one)."""
    a = np.zeros((size[1], size[0], 3), np.uint8)
    a[:] = ground
    for x1, y1, x2, y2 in plates:
        a[y1:y2, x1:x2] = plate
        a[y1:y2, x1:x1 + (x2 - x1) // 3] = (0, 0, 0)
    Image.fromarray(a).save(path)


@pytest.fixture
def scene_set(tmp_path):
    """Three training photos with plates, two eval photos that are all red."""
    (tmp_path / "images").mkdir()
    rows = []
    for i, (size, plates) in enumerate([((320, 240), [[100, 150, 190, 180]]),
                                        ((400, 300), [[20, 20, 80, 40], [250, 200, 370, 240]]),
                                        ((300, 300), [])]):
        photo(tmp_path / "images" / f"t{i}.png", size, plates)
        rows.append([f"t{i}.png", size[0], size[1], "train", json.dumps(plates)])
    for i in range(2):
        photo(tmp_path / "images" / f"e{i}.png", (320, 240), [[50, 50, 150, 90]],
              ground=(255, 0, 0), plate=(255, 0, 0))
        rows.append([f"e{i}.png", 320, 240, "eval", json.dumps([[50, 50, 150, 90]])])
    lines = ["file,width,height,split,boxes"] + [
        ",".join(f'"{v}"' if isinstance(v, str) and "," in v else str(v) for v in row) for row in rows]
    (tmp_path / "labels.csv").write_text("\n".join(lines) + "\n")
    return tmp_path


def test_no_eval_photo_is_ever_drawn(scene_set):
    every = RealAugment(zoom=0.5, mosaic=0.5, mirror=0.5, colour=0, blur=0.3, jpeg=0)
    source = RealScenes(scene_set, every)
    assert {r["file"] for r in source.rows} == {"t0.png", "t1.png", "t2.png"}
    drawn = set()
    for k in range(300):
        drawn.update(source.draw(random.Random(k)).files)
    assert drawn == {"t0.png", "t1.png", "t2.png"}
    # nor through the trainer's samples: no pixel of the red eval photos in any patch
    data = SceneDataset(scene_set / "no-synthetic-scenes", seed=5, real=source, real_share=1.0)
    for k in range(150):
        x = data[k][0].numpy()
        red = (x[0] > 0.8) & (x[1] < 0.2) & (x[2] < 0.2)
        assert not red.any()


def plate_like(image, box):
    """The box holds a readable plate: bright, its left third dark."""
    a = np.asarray(image, np.float32).mean(2)
    x1, y1, x2, y2 = (int(round(v)) for v in box)
    w = x2 - x1
    inner = a[y1 + 2:y2 - 2, x1 + 2:x2 - 2]
    return inner[:, w // 3 + 2:].mean() > 200 and inner[:, :w // 3 - 4].mean() < 30


@pytest.mark.parametrize("change", ["none", "zoom", "mosaic", "mirror", "mirror after mosaic"])
def test_boxes_stay_on_readable_plates(scene_set, change):
    source = RealScenes(scene_set, NONE)
    for k in range(40):
        rng = random.Random(k)
        shots = [source._load(rng.choice(source.rows)) for _ in range(4)]
        result = {"none": lambda: shots[0], "zoom": lambda: zoom(rng, shots[0]),
                  "mosaic": lambda: mosaic(rng, shots),
                  "mirror": lambda: mirror_keeping_plates(shots[0]),
                  "mirror after mosaic": lambda: mirror_keeping_plates(mosaic(rng, shots))}[change]()
        W, H = result.image.size
        for box in result.boxes:
            inside = box[0] >= 0 and box[1] >= 0 and box[2] <= W and box[3] <= H
            if inside and box[2] - box[0] > 20:  # cut plates are the trainer's ignore regions
                assert plate_like(result.image, box), (change, k, box)


def test_pasted_plates_are_boxed_where_they_lie_clear_of_the_photos_plates(scene_set):
    source = RealScenes(scene_set, NONE)
    picture = np.full((30, 90, 3), 250, np.uint8)
    picture[:, :30] = 0
    picture = Image.fromarray(picture)
    pasted = 0
    for k in range(40):
        rng = random.Random(k)
        shot = source._load(source.rows[k % 2])
        result = paste_plates(rng, shot, [picture] * 3)
        before = np.asarray(shot.image)
        after = np.asarray(result.image).astype(np.float32).mean(2)
        assert result.boxes[:len(shot.boxes)] == shot.boxes
        for x1, y1, x2, y2 in (map(int, b) for b in shot.boxes):  # its own plates untouched
            assert (np.asarray(result.image)[y1:y2, x1:x2] == before[y1:y2, x1:x2]).all()
        for x1, y1, x2, y2 in result.boxes[len(shot.boxes):]:
            pasted += 1
            w = x2 - x1
            assert 0 <= x1 and 0 <= y1 and x2 <= shot.image.width and y2 <= shot.image.height
            assert 14 <= w <= max(14, shot.image.width / 3) + 1
            assert abs((y2 - y1) - w / 3) <= 1                        # its shape kept
            for b in shot.boxes:
                gap = PASTE_GAP * w
                assert x2 + gap <= b[0] or b[2] + gap <= x1 or y2 + gap <= b[1] or b[3] + gap <= y1
            inner = after[int(y1) + 1:int(y2) - 1, int(x1) + 1:int(x2) - 1]
            third = int(w) // 3
            assert inner[:, third + 2:].mean() > 3 * inner[:, :max(1, third - 2)].mean() + 40
    assert pasted >= 60


def test_mirror_changes_the_scene_around_the_plate(scene_set):
    shot = RealScenes(scene_set, NONE)._load({"file": "t0.png", "path": scene_set / "images/t0.png",
                                              "boxes": [[100, 150, 190, 180]]})
    mirrored = mirror_keeping_plates(shot)
    assert mirrored.boxes == [[130, 150, 220, 180]]
    assert plate_like(mirrored.image, mirrored.boxes[0])


def test_a_set_without_training_rows_is_refused(tmp_path):
    (tmp_path / "labels.csv").write_text('file,width,height,split,boxes\na.jpg,10,10,eval,"[]"\n')
    with pytest.raises(SystemExit, match="no split=train rows"):
        RealScenes(tmp_path)
    with pytest.raises(SystemExit, match="no labels.csv"):
        RealScenes(tmp_path / "nothing")


def hard_file(tmp_path, photos):
    path = tmp_path / "hard.json"
    path.write_text(json.dumps({"photos": photos}))
    return path


def test_hard_photos_are_drawn_more_often_and_zoomed_on_their_regions(scene_set, tmp_path):
    source = RealScenes(scene_set, NONE, hard_file(tmp_path, {"t2.png": [[200, 220, 260, 250]]}),
                        hard_weight=5.0)
    assert source.hard == {"t2.png": [[200.0, 220.0, 260.0, 250.0]]}
    draws = [source.draw(random.Random(k)).files[0] for k in range(1400)]
    assert abs(draws.count("t2.png") / len(draws) - 5 / 7) < 0.05
    # a zoom over a hard region keeps the region in its crop, wherever it lies in the photo
    a = np.zeros((300, 400, 3), np.uint8)
    a[240:270, 330:370] = 255
    for k in range(50):
        crop = zoom(random.Random(k), RealPhoto(Image.fromarray(a), [], ["x.png"]), [[330, 240, 370, 270]])
        assert np.asarray(crop.image).max() == 255, k


@pytest.mark.parametrize("photos, message", [
    ({"e0.png": [[50, 50, 150, 90]]}, "not training rows"),   # an eval photo would be trained on
    ({"nowhere.png": []}, "not training rows"),
    ("not a mapping", "not a hard-photo file"),
    ({"t0.png": [[1, 2, 3]]}, "not a hard-photo file"),
])
def test_a_hard_file_naming_other_photos_is_refused(scene_set, tmp_path, photos, message):
    with pytest.raises(SystemExit, match=message):
        RealScenes(scene_set, NONE, hard_file(tmp_path, photos))
