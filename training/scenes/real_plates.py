"""Real plate pictures for the scenes: the training rows of the real crop sets
(../shared/data/real-train), each cut to the plate itself, so that the box a scene labels
around the pasted picture is the plate's.

How tight each set's crops are decides how it is cut:
- eu-crops, eu2-crops: cut at the plate's edge; used whole.
- br-crops: the source's plate box, scaled to 80 pixels high; used whole.
- web-crops: the photo's plate box (x1, y1, x2, y2) with a margin of int(12 %) of its width
  and int(15 %) of its height on each side, clipped at the photo's edge; the margin is cut
  off again.
- ar-crops is left out: its margins are loose and uneven, so its crops' edges are not the
  plates'.
Only "train" rows are read (reader.real_crops refuses any other split value); the "eval" rows
give the reader's real figures and are never drawn into a scene.
"""
import csv
import functools
import pathlib
import random
from dataclasses import dataclass

from PIL import Image

REAL_TRAIN = pathlib.Path(__file__).resolve().parents[3] / "shared/data/real-train"
if not REAL_TRAIN.exists():
    REAL_TRAIN = pathlib.Path("/work/shared/data/real-train")
WHOLE_CROP_SETS = ("eu-crops", "eu2-crops", "br-crops")
MARGIN_SETS = {"web-crops": (0.12, 0.15)}  # margin per side, as a share of the box's w and h


@dataclass(frozen=True)
class RealPlate:
    path: pathlib.Path
    text: str
    box: tuple | None  # the plate inside the picture (x1, y1, x2, y2), None for the whole


def _margin_box(row: dict, share_w: float, share_h: float) -> tuple:
    """The plate inside a crop cut with margins around the photo's box (the crop starts at the
    photo's edge where the margin would leave it)."""
    x1, y1, x2, y2 = (int(row[k]) for k in ("x1", "y1", "x2", "y2"))
    left, top = min(x1, int(share_w * (x2 - x1))), min(y1, int(share_h * (y2 - y1)))
    return left, top, left + x2 - x1, top + y2 - y1


@functools.lru_cache(maxsize=4)
def real_plates(root: pathlib.Path = REAL_TRAIN) -> tuple:
    """Every training row of the usable sets under root, with where its plate is."""
    from reader.real_crops import train_rows  # torch and cv2 load only when asked for
    root = pathlib.Path(root)
    if not root.is_dir():
        raise FileNotFoundError(f"real plate crops not found at {root}")
    plates = [RealPlate(path, text, None) for path, text in train_rows(root, list(WHOLE_CROP_SETS))]
    for name, (share_w, share_h) in MARGIN_SETS.items():
        with open(root / name / "labels.csv", encoding="utf-8", newline="") as f:
            boxes = {r["file"]: _margin_box(r, share_w, share_h) for r in csv.DictReader(f)}
        plates += [RealPlate(path, text, boxes[path.name])
                   for path, text in train_rows(root, [name])]
    if not plates:
        sets = ", ".join(WHOLE_CROP_SETS + tuple(MARGIN_SETS))
        raise FileNotFoundError(f"no training rows of {sets} under {root}")
    return tuple(plates)


def real_plate_image(rng: random.Random, root: pathlib.Path | None = None):
    """(RGB picture of one real plate, its text), drawn from the training rows."""
    plate = rng.choice(real_plates(pathlib.Path(root or REAL_TRAIN)))
    with Image.open(plate.path) as img:
        img = img.convert("RGB")
    if plate.box is not None:
        x1, y1, x2, y2 = plate.box
        img = img.crop((x1, y1, min(x2, img.width), min(y2, img.height)))
    return img, plate.text
