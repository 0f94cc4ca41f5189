"""Real plate crops with their text, for training beside the synthetic stream.

The sets live outside the repository (../shared/data/real-train/<set>/labels.csv with the
columns file, plate and split, and the pictures in images/). Only rows with split "train"
are ever handed to training: the "eval" rows give the real figures reported for a model.
A set whose labels carry any other split value is refused rather than guessed at.

    rows = train_rows(REAL_TRAIN, ["eu-crops", "br-crops"])
    stream = RealCrops(rows, (64, 192), 16, seed=17, augment_strength=1.0)
    # or each row drawn as often as its set's weight says (eu2-crops four times as often):
    rows, weights = weighted_train_rows(REAL_TRAIN, ["eu-crops", "eu2-crops"], {"eu2-crops": 4})
    stream = RealCrops(rows, (64, 192), 16, seed=17, row_weights=weights)
    mixed = MixedStream(synthetic, stream, real_share=0.5, batch=96)

A share of the training rows can be held back from training (`hold_back`, by plate text) to
choose on: held_back_rows gives them. The eval rows only confirm a choice, and rows a network
trained on favour whatever fits them best.
"""
import hashlib
import csv
import io
import math
import pathlib
import random

import cv2
import numpy as np
import torch
from PIL import Image
from torch.utils.data import IterableDataset, get_worker_info

ROOT = pathlib.Path(__file__).resolve().parents[2]
REAL_TRAIN = ROOT.parent / "shared/data/real-train"
if not REAL_TRAIN.exists():
    REAL_TRAIN = pathlib.Path("/work/shared/data/real-train")
TRAIN_SPLIT, EVAL_SPLIT = "train", "eval"

# The sets and the region their figures are read with (eup, br, ar and univ to a user; the
# reader's internal names here, as the region masks are keyed).
SETS = {"eu-crops": "euplus", "eu2-crops": "euplus", "br-crops": "southamericabr",
        "ar-crops": "southamericaar", "web-crops": "univ", "oi-crops": "univ"}


def labels(root, name):
    """(path, plate text, split) per row of one set; a row with an unknown split is an error."""
    folder = pathlib.Path(root) / name
    rows = []
    with open(folder / "labels.csv", encoding="utf-8", newline="") as f:
        for line, r in enumerate(csv.DictReader(f), start=2):
            split = (r.get("split") or "").strip()
            if split not in (TRAIN_SPLIT, EVAL_SPLIT):
                raise ValueError(f"{folder / 'labels.csv'}:{line}: split {split!r} is neither "
                                 f"{TRAIN_SPLIT!r} nor {EVAL_SPLIT!r}")
            rows.append((folder / "images" / r["file"], r["plate"].strip(), split))
    return rows


def held_back(text, share):
    """Whether a plate text is in the held-back `share` of the training rows: decided by a
    stable hash of the text, so that every run holds back the same rows and one vehicle's
    crops stay on one side."""
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return int.from_bytes(digest[:8], "big") < share * 2 ** 64


def train_rows(root, names, hold_back=0.0):
    """(path, text) of the training rows of the named sets less the held-back share: never an
    eval row."""
    return [(path, text) for name in names for path, text, split in labels(root, name)
            if split == TRAIN_SPLIT and not held_back(text, hold_back)]


def held_back_rows(root, names, share):
    """(path, text) of the training rows that train_rows(..., hold_back=share) leaves out."""
    return [(path, text) for name in names for path, text, split in labels(root, name)
            if split == TRAIN_SPLIT and held_back(text, share)]


def parse_set_weights(spec, names):
    """{set: weight} from "eu2-crops=4,web-crops=2"; sets not named weigh 1. A set that is not
    among `names` or a weight below 0 is refused (a typing slip would silently weigh 1)."""
    weights = {}
    for item in filter(None, (part.strip() for part in (spec or "").split(","))):
        name, sep, value = item.partition("=")
        if not sep or name not in names:
            raise ValueError(f"set weight {item!r}: give <set>=<weight> for one of {', '.join(names)}")
        weights[name] = float(value)
        if not weights[name] >= 0:
            raise ValueError(f"set weight {item!r} is below 0")
    return weights


def weighted_train_rows(root, names, set_weights, hold_back=0.0):
    """The training rows of the named sets (less the held-back share) and a weight per row:
    its set's (default 1)."""
    rows, weights = [], []
    for name in names:
        these = train_rows(root, [name], hold_back)
        rows += these
        weights += [float(set_weights.get(name, 1.0))] * len(these)
    return rows, weights


def pass_order(rng, weights):
    """One shuffled pass over the rows: row i comes floor(w) times and once more with the
    probability of w's fraction, so a weight of 2.5 draws a row 2.5 times per pass on average."""
    order = [i for i, w in enumerate(weights) for _ in range(int(w) + (rng.random() < w - int(w)))]
    rng.shuffle(order)
    return order


def eval_rows(root, names):
    """(path, text, set name) of the eval rows of the named sets, for measuring only."""
    return [(path, text, name) for name in names for path, text, split in labels(root, name)
            if split == EVAL_SPLIT]


def _jpeg(img, quality):
    buf = io.BytesIO()
    Image.fromarray(img).save(buf, "JPEG", quality=quality)
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB"))


# Spread (standard deviation) of each side of a crop's box, as a share of the crop's width and
# height: the detector's measured box errors (see augment).
SIDE_SPREAD = (0.05, 0.075)


def augment(rng: random.Random, crop: Image.Image, strength: float = 1.0, geometry: bool = True) -> Image.Image:
    """A real crop as another camera and another detector box might have given it: a small
    turn, shear and shift with the box's sides moved as the detector's miss theirs (edges replicated),
    then sometimes blur, brightness and contrast, noise and JPEG. At strength 0, or for 15 %
    of the crops, the crop is handed on untouched: the real pictures are the point. Without
    `geometry` only the picture's look changes: a crop cut where a detector put its box has
    no margin to move into, and its box is already a detector's."""
    if strength <= 0 or rng.random() < 0.15:
        return crop
    s = min(1.0, strength)
    img = np.asarray(crop.convert("RGB"), np.uint8)
    if geometry:
        img = _move_box(rng, img, s)
    return _restyle(rng, img, s)


def _move_box(rng: random.Random, img: np.ndarray, s: float) -> np.ndarray:
    h, w = img.shape[:2]
    angle = rng.uniform(-3, 3) * s
    shear = rng.uniform(-0.08, 0.08) * s
    zoom = rng.uniform(1 - 0.06 * s, 1 + 0.04 * s)
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, zoom)
    m[0, 1] += shear
    m[0, 2] += rng.uniform(-0.04, 0.04) * s * w - shear * h / 2
    m[1, 2] += rng.uniform(-0.06, 0.06) * s * h
    img = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    # Box margins as the detector draws them: on the train photos of oi-scenes its boxes
    # (640 model, plates 50 px wide or more) miss each side by a spread of 6-7 % of the plate's
    # width and 9-10 % of its height, about 5 and 7.5 % of a crop with margins. Inward cuts
    # stop at 6 and 10 % so that a crop's text stays whole (its label must stay true).
    cut = [int(round(min(inward, max(-outward, rng.gauss(0, spread * s))) * d))
           for d, spread, inward, outward in ((w, SIDE_SPREAD[0], 0.06, 0.12), (w, SIDE_SPREAD[0], 0.06, 0.12),
                                              (h, SIDE_SPREAD[1], 0.10, 0.18), (h, SIDE_SPREAD[1], 0.10, 0.18))]
    pad = [max(0, -c) for c in cut]
    img = cv2.copyMakeBorder(img, pad[2], pad[3], pad[0], pad[1], cv2.BORDER_REPLICATE)
    x0, y0 = max(0, cut[0]), max(0, cut[2])
    x1, y1 = img.shape[1] - max(0, cut[1]), img.shape[0] - max(0, cut[3])
    return img[y0:y1, x0:x1]


def _restyle(rng: random.Random, img: np.ndarray, s: float) -> Image.Image:
    out = img.astype(np.float32)
    if rng.random() < 0.3 * s:
        out = cv2.GaussianBlur(out, (0, 0), rng.uniform(0.3, 1.2) * max(1.0, out.shape[1] / 200))
    if rng.random() < 0.6 * s:
        mean = out.mean()
        out = (out - mean) * rng.uniform(1 - 0.35 * s, 1 + 0.25 * s) + mean * rng.uniform(1 - 0.3 * s, 1 + 0.25 * s)
    if rng.random() < 0.3 * s:
        out += np.random.default_rng(rng.getrandbits(32)).normal(0, rng.uniform(1, 6), out.shape)
    img = np.clip(out, 0, 255).astype(np.uint8)
    if rng.random() < 0.4 * s:
        img = _jpeg(img, rng.randint(30, 90))
    return Image.fromarray(img)


class RealCrops(IterableDataset):
    """Endless shuffled passes over real training crops, augmented, as the synthetic stream's
    (image, slot targets, CTC targets, length, weight) items. Each worker shuffles with its own
    generator; pictures are read once per worker and kept (a few thousand small crops).
    `row_weights` (one per row, default all 1) set how often each row comes per pass;
    `geometry` (one per row, default all True) whether a row's box may be moved (augment)."""

    def __init__(self, rows, input_size, slots, seed, augment_strength=1.0, max_tokens=14, row_weights=None,
                 geometry=None):
        from reader.dataset import encode_target
        self.rows, self.input_size, self.seed = list(rows), input_size, seed
        self.augment_strength = augment_strength
        self.row_weights = [1.0] * len(self.rows) if row_weights is None else [float(w) for w in row_weights]
        if len(self.row_weights) != len(self.rows):
            raise ValueError(f"{len(self.row_weights)} row weights for {len(self.rows)} rows")
        self.geometry = [True] * len(self.rows) if geometry is None else [bool(g) for g in geometry]
        if len(self.geometry) != len(self.rows):
            raise ValueError(f"{len(self.geometry)} geometry flags for {len(self.rows)} rows")
        if not sum(self.row_weights) > 0:
            raise ValueError("no real training crops")
        self.targets = []
        for path, text in self.rows:
            slot_target, tokens = encode_target(text, slots)
            ctc = np.zeros(max_tokens, np.int64)
            ctc[: len(tokens)] = tokens
            self.targets.append((torch.from_numpy(slot_target), torch.from_numpy(ctc), len(tokens)))

    def __iter__(self):
        from reader.dataset import preprocess
        info = get_worker_info()
        rng = random.Random(self.seed * 7919 + (info.id if info else 0) + 1)
        pictures = {}
        while True:
            for i in pass_order(rng, self.row_weights):
                if i not in pictures:
                    with Image.open(self.rows[i][0]) as im:
                        pictures[i] = im.convert("RGB")
                crop = augment(rng, pictures[i], self.augment_strength, self.geometry[i])
                slot_target, ctc, n = self.targets[i]
                yield torch.from_numpy(preprocess(crop, self.input_size)), slot_target, ctc, n, 1.0


class MixedStream(IterableDataset):
    """Synthetic and real items interleaved so that every batch of `batch` consecutive items
    of a worker (a DataLoader batch) holds round(real_share * batch) real ones, spread evenly."""

    def __init__(self, synthetic, real, real_share, batch):
        if not 0.0 <= real_share <= 1.0:
            raise ValueError(f"real share {real_share} is not within 0..1")
        self.synthetic, self.real, self.batch = synthetic, real, batch
        self.per_batch = int(round(real_share * batch))

    def is_real(self, i):
        """Whether item i of a batch is real: evenly spaced, per_batch of every batch."""
        return math.floor((i + 1) * self.per_batch / self.batch) > math.floor(i * self.per_batch / self.batch)

    def __iter__(self):
        synthetic = iter(self.synthetic) if self.per_batch < self.batch else None
        real = iter(self.real) if self.per_batch else None
        pattern = [self.is_real(i) for i in range(self.batch)]
        while True:
            for take_real in pattern:
                yield next(real) if take_real else next(synthetic)
