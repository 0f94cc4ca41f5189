"""Training samples from the rendered scene cache: each scene is stretched to the model's
square input with Pillow's bilinear resize (exactly as the C++ detector does), then cut
into a fixed-size patch; targets are the heat-map, offsets and sizes at stride 8."""
import json
import math
import random
import warnings
from pathlib import Path

import numpy as np
import torch
from PIL import Image
from torch.utils.data import Dataset

from model import SIZE_UNIT, STRIDE

PATCH = 320
# Input size of whole-scene samples (SceneDataset(whole=True)).
WHOLE = 640
# Plates narrower than this many input pixels cannot be found reliably: not scored.
MIN_PLATE_PX = 6.0
# Regression weight of the cells next to a plate's centre cell that its Gaussian alone
# would not train (see make_targets); 0 trains the Gaussian's cells alone, as before.
NEIGHBOUR_REG_WEIGHT = 0.25


def stretch(image: Image.Image, size: int) -> Image.Image:
    """The detector's pre-processing: the whole picture to size x size, no borders."""
    return image.convert("RGB").resize((size, size), Image.BILINEAR)


def load_index(root: Path) -> list[tuple[Path, dict]]:
    index = []
    for labels in sorted(root.glob("shard-*/labels.jsonl")):
        with labels.open() as f:
            for line in f:
                if line.endswith("\n"):
                    rec = json.loads(line)
                    index.append((labels.parent / rec["file"], rec))
    return index


def make_targets(boxes, ignore, patch: int, neighbour_weight: float = NEIGHBOUR_REG_WEIGHT):
    """boxes/ignore: arrays of [x1, y1, x2, y2] in patch pixels. Returns heat (G x G),
    heat weight (G x G, 0 where ignored), regression (4 x G x G) and its weight (G x G)."""
    g = patch // STRIDE
    heat = np.zeros((g, g), np.float32)
    weight = np.ones((g, g), np.float32)
    reg = np.zeros((4, g, g), np.float32)
    reg_w = np.zeros((g, g), np.float32)
    centres = (np.arange(g, dtype=np.float32) + 0.5)
    for x1, y1, x2, y2 in ignore:
        a, b = max(0, int(x1 // STRIDE) - 1), min(g, int(math.ceil(x2 / STRIDE)) + 1)
        c, d = max(0, int(y1 // STRIDE) - 1), min(g, int(math.ceil(y2 / STRIDE)) + 1)
        weight[c:d, a:b] = 0.0
    for x1, y1, x2, y2 in boxes:
        cx, cy = (x1 + x2) / 2 / STRIDE, (y1 + y2) / 2 / STRIDE
        w, h = (x2 - x1) / STRIDE, (y2 - y1) / STRIDE
        j, i = int(cx), int(cy)
        if not (0 <= i < g and 0 <= j < g):
            continue
        sx, sy = max(0.4, w / 6), max(0.4, h / 6)
        gx = np.exp(-((centres - cx) ** 2) / (2 * sx * sx))
        gy = np.exp(-((centres - cy) ** 2) / (2 * sy * sy))
        blob = gy[:, None] * gx[None, :]
        blob[i, j] = 1.0
        better = blob > heat
        heat = np.maximum(heat, blob)
        # The cells next to the centre train the box too: on a plate of one or two cells the
        # Gaussian trains the centre cell alone, yet the heat-map's peak lands on a neighbour
        # for about a fifth of such plates, and the box decoded there was never trained.
        cells_mask = blob > 0.3
        near = np.zeros_like(cells_mask)
        near[max(0, i - 1):i + 2, max(0, j - 1):j + 2] = True
        cells = better & (cells_mask | (near if neighbour_weight > 0 else False))
        ys, xs = np.nonzero(cells)
        reg[0, ys, xs] = cx - (xs + 0.5)
        reg[1, ys, xs] = cy - (ys + 0.5)
        reg[2, ys, xs] = math.log(max(w, 1e-3) / SIZE_UNIT)
        reg[3, ys, xs] = math.log(max(h, 1e-3) / SIZE_UNIT)
        reg_w[ys, xs] = np.where(cells_mask[ys, xs], blob[ys, xs], neighbour_weight)
        weight[i, j] = 1.0
    return heat, weight, reg, reg_w


def split_boxes(boxes, scale_x, scale_y, ox, oy, patch):
    """Scales scene boxes into patch pixels; boxes cut by the patch edge or too small to
    find become ignore regions."""
    keep, ignore = [], []
    for x1, y1, x2, y2 in boxes:
        b = [x1 * scale_x - ox, y1 * scale_y - oy, x2 * scale_x - ox, y2 * scale_y - oy]
        c = [max(0, b[0]), max(0, b[1]), min(patch, b[2]), min(patch, b[3])]
        if c[2] <= c[0] or c[3] <= c[1]:
            continue
        inside = (c[2] - c[0]) * (c[3] - c[1]) / max(1e-6, (b[2] - b[0]) * (b[3] - b[1]))
        if inside < 0.85 or (b[2] - b[0]) < MIN_PLATE_PX:
            ignore.append(c)
        else:
            keep.append(c)
    return keep, ignore


def pick_plate(rng: random.Random, boxes, width: float):
    """A plate to centre a training patch on, narrow ones more likely: far plates are the
    ones the detector misses, and a patch over a near plate teaches little."""
    weights = [1.0 / math.sqrt(max(1e-3, (b[2] - b[0]) / width)) for b in boxes]
    return rng.choices(boxes, weights=weights)[0]


def patch_start(rng: random.Random, a: float, b: float, size: int) -> int:
    """Where a patch starts along one side so that it holds the plate spanning a..b (input
    pixels): the plate's centre anywhere in the middle 80 % of the patch, or, for a plate
    wider than a fifth of the patch, anywhere the whole plate fits. Centred alone, a near
    plate was mostly cut by the patch's edge, and a cut plate is ignored: at 640 the
    network hardly ever saw a whole large plate."""
    if b - a > 0.2 * PATCH:
        lo, hi = max(0.0, b - PATCH), min(a, size - PATCH)
        if lo <= hi:
            return int(rng.uniform(lo, hi))
    return int(min(max(0, (a + b) / 2 - rng.uniform(0.1, 0.9) * PATCH), size - PATCH))


class SceneDataset(Dataset):
    """Infinite-style dataset over a (possibly growing) scene cache; call refresh() to
    pick up newly rendered scenes. Scenes of hard-case shards (shard-<seed>-<focus>) are
    drawn focus_weight times as often as ordinary ones; shard_weights ({shard folder name:
    weight}) sets the weight of named shards instead, e.g. to lean on newly rendered ones.
    With whole=True every sample is the whole scene at 640 input instead of a patch: the only
    samples in which a plate wider than a patch (over half of the picture) is trained whole."""

    def __init__(self, root: Path, length: int = 10 ** 7, seed: int = 0, focus_weight: float = 1.0,
                 share_320: float = 0.45, shard_weights: dict[str, float] | None = None,
                 neighbour_weight: float = NEIGHBOUR_REG_WEIGHT, real=None, real_share: float = 0.0,
                 whole: bool = False):
        self.root = Path(root)
        self.whole = whole
        self.real = real  # a RealScenes source, drawn for real_share of the samples
        self.real_share = real_share if real is not None else 0.0
        self.shard_weights = dict(shard_weights or {})
        self.share_320 = share_320
        self.neighbour_weight = neighbour_weight
        self.length = length
        self.seed = seed
        self.focus_weight = focus_weight
        self._load()

    def _load(self):
        self.index = load_index(self.root)
        total, self.cum_weights = 0.0, []
        for path, _ in self.index:
            shard = path.parent.name
            default = self.focus_weight if shard.count("-") > 1 else 1.0
            total += self.shard_weights.get(shard, default)
            self.cum_weights.append(total)
        # A misspelt name would silently leave its shard at the default weight.
        unknown = sorted(set(self.shard_weights) - {path.parent.name for path, _ in self.index})
        if unknown:
            warnings.warn(f"no scenes in {self.root} for the weighted shards {', '.join(unknown)}")

    def refresh(self):
        """Re-reads the cache and moves to fresh random draws."""
        self._load()
        self.seed += 1

    def __len__(self):
        return self.length

    def __getitem__(self, k):
        rng = random.Random((self.seed << 32) ^ (k * 2654435761))
        if self.real_share > 0 and (not self.index or rng.random() < self.real_share):
            photo = self.real.draw(rng)
            image, boxes, ignore = photo.image, photo.boxes, []
        else:
            path, rec = rng.choices(self.index, cum_weights=self.cum_weights)[0]
            image, boxes, ignore = Image.open(path), rec["boxes"], rec["ignore"]
        return self.sample(rng, image, boxes, ignore)

    def sample(self, rng: random.Random, image: Image.Image, boxes, ignore):
        """One training patch of a scene (or the whole scene at 640) and its targets."""
        W, H = image.size
        if self.whole:
            size = out = WHOLE
        else:
            size, out = (320 if rng.random() < self.share_320 else 640), PATCH
        square = stretch(image, size)
        ox = oy = 0
        if size > out:
            # bias the patch towards a plate half of the time
            if boxes and rng.random() < 0.5:
                x1, y1, x2, y2 = pick_plate(rng, boxes, W)
                ox = patch_start(rng, x1 * size / W, x2 * size / W, size)
                oy = patch_start(rng, y1 * size / H, y2 * size / H, size)
            else:
                ox, oy = rng.randint(0, size - PATCH), rng.randint(0, size - PATCH)
            square = square.crop((ox, oy, ox + PATCH, oy + PATCH))
        sx, sy = size / W, size / H
        keep, ign = split_boxes(boxes, sx, sy, ox, oy, out)
        hidden, hidden_small = split_boxes(ignore, sx, sy, ox, oy, out)
        heat, weight, reg, reg_w = make_targets(keep, ign + hidden + hidden_small, out,
                                                self.neighbour_weight)
        x = torch.from_numpy(np.asarray(square, dtype=np.float32) / 255.0).permute(2, 0, 1)
        return (x.contiguous(), torch.from_numpy(heat), torch.from_numpy(weight),
                torch.from_numpy(reg), torch.from_numpy(reg_w))
