"""Plate crops cut where the detector puts its boxes, with their texts: a real-crop set for
training that looks as the reader's input looks in use (no hand-drawn margins).

The photos are the `train` rows of a real-scene set (../shared/data/real-scenes/oi-scenes,
every plate boxed); the texts come from the crop set cut from the same photos
(real-train/oi-crops: `open_images_id` and `box` name the photo and the box), again `train`
rows only. Each detector file finds boxes on each photo; a box that overlaps a plate with a
known text by IoU >= 0.5 (best scores first, one box per plate) is cut as the product cuts
it (coordinates truncated, clamped to the photo, no margin) and written with the plate's text.

  python3 training/reader/detector_crops.py --out ~/.cache/tavrin-anpr/training/reader/oi-det-crops

The set written (images/ and labels.csv with file, plate, split=train) goes to train.py as
`--real-sets ...,<its folder> --detector-sets <its folder>`: never into the repository.
"""
import argparse
import csv
import json
import pathlib
import sys

import numpy as np
from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "training/detector"))
from postprocess import iou_matrix  # noqa: E402

SHARED = REPO.parent / "shared" if (REPO.parent / "shared").exists() else pathlib.Path("/work/shared")
MATCH_IOU = 0.5
THRESHOLD = 0.25  # the product's default score threshold
# How far a box may fall inside the plate's own box on each side, as a share of the plate's
# width and height, for its crop to be kept: further in, characters are cut off and the text
# would no longer be what the crop shows.
MAX_INWARD = (0.07, 0.15)
# The shipped detector files and the input size each runs at.
DETECTORS = (("tavrin_anpr_d_v17_640p_fp32.dat", 640), ("tavrin_anpr_d_v17_320p_fp32.dat", 320))


def known_texts(crops_root: pathlib.Path) -> dict[tuple[str, int], str]:
    """{(photo id, box index): plate text} of the crop set's `train` rows only."""
    out = {}
    with open(crops_root / "labels.csv", encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            if r["split"] == "train":
                out[(r["open_images_id"], int(r["box"]))] = r["plate"].strip()
    return out


def train_photos(scenes_root: pathlib.Path) -> list[tuple[pathlib.Path, str, np.ndarray]]:
    """(photo, photo id, plate boxes) of the scene set's `train` rows only."""
    rows = []
    with open(scenes_root / "labels.csv", encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            if r["split"] == "train":
                rows.append((scenes_root / "images" / r["file"], r["open_images_id"],
                             np.array(json.loads(r["boxes"]), np.float32).reshape(-1, 4)))
    return rows


def match(plates: np.ndarray, boxes: np.ndarray, scores: np.ndarray) -> dict[int, int]:
    """{plate index: box index}: boxes taken best score first, each to the free plate it
    overlaps most, when that overlap reaches MATCH_IOU."""
    overlaps = iou_matrix(boxes, plates)
    taken, out = set(), {}
    for b in np.argsort(-scores, kind="stable"):
        free = [(overlaps[b, p], p) for p in range(len(plates)) if p not in taken]
        if free:
            best, p = max(free)
            if best >= MATCH_IOU:
                taken.add(p)
                out[p] = int(b)
    return out


def keeps_text(plate, box) -> bool:
    """Whether a box leaves the plate's characters whole: no side more than MAX_INWARD inside."""
    w, h = plate[2] - plate[0], plate[3] - plate[1]
    inward = (box[0] - plate[0], plate[2] - box[2], box[1] - plate[1], plate[3] - box[3])
    limits = (MAX_INWARD[0] * w, MAX_INWARD[0] * w, MAX_INWARD[1] * h, MAX_INWARD[1] * h)
    return all(i <= lim for i, lim in zip(inward, limits))


def cut(photo: Image.Image, box) -> Image.Image | None:
    """The box as the product cuts it: coordinates truncated towards zero, clamped to the
    photo; None when nothing is left."""
    left, top, right, bottom = (min(max(int(v), 0), lim) for v, lim in
                                zip(box, (photo.width, photo.height, photo.width, photo.height)))
    if right <= left or bottom <= top:
        return None
    return photo.crop((left, top, right, bottom))


def write_set(out: pathlib.Path, photos, texts, detectors) -> dict:
    """Cuts every matched plate with a known text per detector into out/images and writes
    out/labels.csv; `detectors` are (name, callable photo -> (boxes, scores)). Returns counts."""
    (out / "images").mkdir(parents=True, exist_ok=True)
    counts = {"plates": 0, "crops": 0, "cut off": 0}
    with open(out / "labels.csv", "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "plate", "split", "open_images_id", "box", "detector"])
        for path, photo_id, plates in photos:
            wanted = {p: texts[(photo_id, p)] for p in range(len(plates)) if (photo_id, p) in texts}
            if not wanted:
                continue
            counts["plates"] += len(wanted)
            with Image.open(path) as im:
                photo = im.convert("RGB")
            for name, detect in detectors:
                boxes, scores = detect(photo)
                for p, b in sorted(match(plates, boxes, scores).items()):
                    if p not in wanted:
                        continue
                    if not keeps_text(plates[p], boxes[b]):
                        counts["cut off"] += 1
                        continue
                    crop = cut(photo, boxes[b])
                    if crop is None:
                        continue
                    file = f"{photo_id}-{p}-{name}.png"
                    crop.save(out / "images" / file)
                    w.writerow([file, wanted[p], "train", photo_id, p, name])
                    counts["crops"] += 1
    return counts


def shipped_detectors(models: pathlib.Path):
    from evaluate_real import FileDetector  # the detector's own resize and post-processing
    out = []
    for file, size in DETECTORS:
        d = FileDetector(models / file, size)

        def detect(photo, d=d):
            boxes, scores = d(photo)
            keep = scores >= THRESHOLD
            return boxes[keep], scores[keep]
        out.append((f"d{size}", detect))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--scenes", type=pathlib.Path, default=SHARED / "data/real-scenes/oi-scenes")
    ap.add_argument("--crops", type=pathlib.Path, default=SHARED / "data/real-train/oi-crops")
    ap.add_argument("--models", type=pathlib.Path, default=REPO / "models")
    ap.add_argument("--out", type=pathlib.Path, required=True)
    args = ap.parse_args(argv)
    counts = write_set(args.out, train_photos(args.scenes), known_texts(args.crops),
                       shipped_detectors(args.models))
    print(f"{counts['crops']} crops of {counts['plates']} plates with a known text -> {args.out} "
          f"({counts['cut off']} boxes left out: they cut into the plate)")


if __name__ == "__main__":
    main()
