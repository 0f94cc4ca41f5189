"""Real photos with every plate boxed, as one more source of training scenes: a set folder
with images/ and labels.csv (file, width, height, split, boxes as a JSON list of
[x0, y0, x1, y1]), such as ../shared/data/real-scenes/oi-scenes. Only `split=train` rows are
ever read: the `eval` rows are what the detector is measured on.

Each draw is one photo, or a mosaic of several, augmented as photos differ: a zoomed-in crop
(near plates, plates filling the picture), a mirror image whose plates are mirrored back (the
scene changes, the plates stay readable), colour, blur and a JPEG round trip.

Pasted plates (`paste`): pictures of real plates (the training rows of ../shared/data/real-train,
cut to the plate: training/scenes/real_plates.py) put into the photo at 14-120 pixels wide,
away from its own plates, each labelled with its box: more real plates at the small and middle
sizes the photos hold few of, on real backgrounds. Off by default: tried at half of the
photos, it found fewer plates on the eval photos than the same run without (RECIPE.md, section 5).

Hard photos (mine_real.py: where a detector boxed something that is not a plate, or missed a
plate) can be drawn more often, and a zoom on one of them centres on a hard region half the
time, so the network sees its own mistakes at the sizes it made them.
"""
import csv
import io
import json
import math
import random
import sys
from dataclasses import dataclass
from pathlib import Path

from PIL import Image, ImageEnhance, ImageFilter, ImageStat

TRAIN_SPLIT = "train"
PASTE_WIDTHS = (14, 120)   # pasted plate width in the photo's pixels, drawn log-uniform
PASTE_GAP = 0.5            # a pasted plate keeps this share of its width clear of other plates


@dataclass(frozen=True)
class RealAugment:
    """Shares of the augmentations, each drawn independently per sample."""
    zoom: float = 0.4      # crop a part of the photo (its plates come out larger)
    mosaic: float = 0.15   # a 2 x 2 mosaic of four photos (their plates come out smaller)
    mirror: float = 0.5    # mirror the scene, plates mirrored back so they stay readable
    colour: float = 0.6    # brightness, contrast, saturation
    blur: float = 0.2
    jpeg: float = 0.3
    paste: float = 0.0     # real plate pictures pasted into the photo, away from its plates


@dataclass
class RealPhoto:
    image: Image.Image
    boxes: list          # [x1, y1, x2, y2] in the image's pixels
    files: list          # the photos it was made of


def read_train_rows(root: Path) -> list[dict]:
    """The set's training rows: {file, path, boxes}. Refuses a set without any."""
    labels = Path(root) / "labels.csv"
    if not labels.is_file():
        raise SystemExit(f"{root}: no labels.csv (a real-scene set has images/ and labels.csv)")
    rows = []
    with labels.open(newline="") as f:
        for row in csv.DictReader(f):
            if row["split"] != TRAIN_SPLIT:
                continue
            rows.append({"file": row["file"], "path": Path(root) / "images" / row["file"],
                         "boxes": [[float(v) for v in b] for b in json.loads(row["boxes"])]})
    if not rows:
        raise SystemExit(f"{labels}: no split={TRAIN_SPLIT} rows")
    return rows


def read_hard_photos(path: Path, rows: list[dict]) -> dict[str, list]:
    """mine_real.py's file: {file: hard regions}. Every file must be a training row of the set
    (an eval photo drawn more often would be an eval photo trained on)."""
    try:
        photos = json.loads(Path(path).read_text())["photos"]
        if not isinstance(photos, dict):
            raise ValueError("'photos' is not a mapping of photo to regions")
        hard = {f: [[float(v) for v in b] for b in regions] for f, regions in photos.items()}
        if any(len(b) != 4 for regions in hard.values() for b in regions):
            raise ValueError("a region is not [x1, y1, x2, y2]")
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise SystemExit(f"{path}: not a hard-photo file of mine_real.py ({e})")
    train = {r["file"] for r in rows}
    strangers = sorted(set(hard) - train)
    if strangers:
        raise SystemExit(f"{path}: {len(strangers)} photos are not training rows of the set "
                         f"(first: {strangers[0]})")
    return hard


class RealScenes:
    """Draws augmented training photos of a real-scene set; the photos of `hard_file`
    (mine_real.py's) `hard_weight` times as often as the others."""

    def __init__(self, root: Path, augment: RealAugment = RealAugment(),
                 hard_file: Path | None = None, hard_weight: float = 1.0):
        self.root = Path(root)
        self.rows = read_train_rows(self.root)
        self.augment = augment
        self.hard = read_hard_photos(Path(hard_file), self.rows) if hard_file else {}
        if hard_weight <= 0:
            raise SystemExit(f"the hard photos' weight must be above 0, not {hard_weight}")
        self.weights = [hard_weight if r["file"] in self.hard else 1.0 for r in self.rows]

    def _load(self, row) -> RealPhoto:
        image = Image.open(row["path"]).convert("RGB")
        return RealPhoto(image, [list(b) for b in row["boxes"]], [row["file"]])

    def _pick(self, rng: random.Random) -> dict:
        return rng.choices(self.rows, weights=self.weights)[0]

    def draw(self, rng: random.Random) -> RealPhoto:
        a = self.augment
        if rng.random() < a.mosaic:
            photo = mosaic(rng, [self._load(self._pick(rng)) for _ in range(4)])
        else:
            photo = self._load(self._pick(rng))
            if rng.random() < a.zoom:
                regions = self.hard.get(photo.files[0])
                photo = zoom(rng, photo, regions if regions and rng.random() < 0.5 else None)
        if rng.random() < a.paste:
            photo = paste_plates(rng, photo, [real_plate(rng) for _ in range(rng.randint(1, 3))])
        if rng.random() < a.mirror:
            photo = mirror_keeping_plates(photo)
        if rng.random() < a.colour:
            photo.image = colour(rng, photo.image)
        if rng.random() < a.blur:
            photo.image = photo.image.filter(ImageFilter.GaussianBlur(rng.uniform(0.4, 1.3)))
        if rng.random() < a.jpeg:
            buf = io.BytesIO()
            photo.image.save(buf, "JPEG", quality=rng.randint(30, 90))
            photo.image = Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
        return photo


def real_plate(rng: random.Random) -> Image.Image:
    """A picture of one real plate, cut to the plate (the real-train sets' training rows)."""
    training = str(Path(__file__).resolve().parent.parent)
    if training not in sys.path:  # the scenes package lives beside this folder
        sys.path.insert(0, training)
    from scenes.real_plates import real_plate_image
    return real_plate_image(rng)[0]


def paste_plates(rng: random.Random, photo: RealPhoto, plates: list[Image.Image]) -> RealPhoto:
    """The photo with the plate pictures pasted in, each at a width drawn from PASTE_WIDTHS
    (at most a third of the photo's), its shape kept, its brightness moved towards the spot it
    covers, and clear of every plate box; a plate that finds no free spot in a few tries is
    left out."""
    image, boxes = photo.image.copy(), [list(b) for b in photo.boxes]
    W, H = image.size
    lo, hi = PASTE_WIDTHS
    for plate in plates:
        w = int(round(math.exp(rng.uniform(math.log(lo), math.log(min(hi, max(lo, W / 3)))))))
        h = max(4, int(round(w * plate.height / plate.width)))
        if w >= W or h >= H:
            continue
        for _ in range(10):
            x, y = rng.randint(0, W - w), rng.randint(0, H - h)
            gap = PASTE_GAP * w
            if all(x + w + gap <= b[0] or b[2] + gap <= x or y + h + gap <= b[1] or b[3] + gap <= y
                   for b in boxes):
                break
        else:
            continue
        picture = plate.resize((w, h), Image.BILINEAR)
        spot = ImageStat.Stat(image.crop((x, y, x + w, y + h)).convert("L")).mean[0]
        own = max(1.0, ImageStat.Stat(picture.convert("L")).mean[0])
        light = min(1.3, max(0.5, (spot / own) ** rng.uniform(0.0, 0.5) * rng.uniform(0.85, 1.1)))
        image.paste(ImageEnhance.Brightness(picture).enhance(light), (x, y))
        boxes.append([float(x), float(y), float(x + w), float(y + h)])
    return RealPhoto(image, boxes, photo.files)


def zoom(rng: random.Random, photo: RealPhoto, over: list | None = None) -> RealPhoto:
    """A crop of 35-90 % of each side, over one of the `over` regions if given, else over a
    plate when there is one; plates the crop cuts keep their whole box (the trainer ignores a
    plate cut by the picture's edge)."""
    W, H = photo.image.size
    cw, ch = int(W * rng.uniform(0.35, 0.9)), int(H * rng.uniform(0.35, 0.9))
    centres = over or photo.boxes
    if centres:
        x1, y1, x2, y2 = rng.choice(centres)
        cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
        ox = int(min(max(0, cx - rng.uniform(0.2, 0.8) * cw), W - cw))
        oy = int(min(max(0, cy - rng.uniform(0.2, 0.8) * ch), H - ch))
    else:
        ox, oy = rng.randint(0, W - cw), rng.randint(0, H - ch)
    boxes = [[x1 - ox, y1 - oy, x2 - ox, y2 - oy] for x1, y1, x2, y2 in photo.boxes
             if x2 > ox and x1 < ox + cw and y2 > oy and y1 < oy + ch]
    return RealPhoto(photo.image.crop((ox, oy, ox + cw, oy + ch)), boxes, photo.files)


def mosaic(rng: random.Random, photos: list[RealPhoto]) -> RealPhoto:
    """Four photos in a 2 x 2 grid, split at a random point, each stretched into its cell."""
    W, H = rng.choice([(640, 480), (640, 640), (640, 360)])
    sx, sy = int(W * rng.uniform(0.35, 0.65)), int(H * rng.uniform(0.35, 0.65))
    cells = [(0, 0, sx, sy), (sx, 0, W, sy), (0, sy, sx, H), (sx, sy, W, H)]
    canvas = Image.new("RGB", (W, H))
    boxes, files = [], []
    for (x0, y0, x1, y1), p in zip(cells, photos):
        pw, ph = p.image.size
        fx, fy = (x1 - x0) / pw, (y1 - y0) / ph
        canvas.paste(p.image.resize((x1 - x0, y1 - y0), Image.BILINEAR), (x0, y0))
        boxes += [[b[0] * fx + x0, b[1] * fy + y0, b[2] * fx + x0, b[3] * fy + y0] for b in p.boxes]
        files += p.files
    return RealPhoto(canvas, boxes, files)


def mirror_keeping_plates(photo: RealPhoto) -> RealPhoto:
    """The photo mirrored left to right, each plate's pixels mirrored back in its box: a new
    scene around plates that still read as plates (a mirrored plate's characters do not)."""
    W = photo.image.width
    out = photo.image.transpose(Image.FLIP_LEFT_RIGHT)
    boxes = [[W - x2, y1, W - x1, y2] for x1, y1, x2, y2 in photo.boxes]
    for x1, y1, x2, y2 in boxes:
        region = tuple(int(round(v)) for v in (max(0, x1), max(0, y1), min(W, x2), min(out.height, y2)))
        if region[2] > region[0] and region[3] > region[1]:
            out.paste(out.crop(region).transpose(Image.FLIP_LEFT_RIGHT), region[:2])
    return RealPhoto(out, boxes, photo.files)


def colour(rng: random.Random, image: Image.Image) -> Image.Image:
    image = ImageEnhance.Brightness(image).enhance(rng.uniform(0.6, 1.35))
    image = ImageEnhance.Contrast(image).enhance(rng.uniform(0.6, 1.35))
    return ImageEnhance.Color(image).enhance(rng.uniform(0.4, 1.4))
