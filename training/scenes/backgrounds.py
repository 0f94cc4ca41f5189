"""Scene backgrounds: real photographs shipped by Debian packages, scaled down once into
a cache, and synthetic street backdrops (sky, facades, road) drawn over photo texture.

Photo packages (licences in models/README-detector.md): mate-backgrounds,
plasma-workspace-wallpapers, ukui-wallpapers, opencv-doc (sample pictures).
"""
import glob
import os
import random
from pathlib import Path

import cv2
import numpy as np
from PIL import Image, ImageDraw

CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "scenes/backgrounds"
MAX_SIDE = 1280

_SOURCES = [
    "/usr/share/backgrounds/mate/*/*.jpg",
    "/usr/share/backgrounds/mate/*/*.png",
    "/usr/share/backgrounds/*.jpg",
    "/usr/share/backgrounds/*.png",
    "/usr/share/wallpapers/*/contents/images/*",
    "/usr/share/doc/opencv-doc/examples/data/*.jpg",
    "/usr/share/doc/opencv-doc/examples/text/scenetext0*.jpg",
]
# A real plate in a background would be taught as "not a plate".
_EXCLUDE = ("licenseplate_motion",)


def _source_photos() -> list[str]:
    found = []
    for pattern in _SOURCES:
        found.extend(sorted(glob.glob(pattern)))
    found = [p for p in found if not any(x in p for x in _EXCLUDE)]
    # Plasma wallpapers come in many sizes of the same picture: keep one per folder.
    by_folder = {}
    for p in found:
        if "/wallpapers/" in p:
            by_folder.setdefault(p.split("/contents/")[0], []).append(p)
        else:
            by_folder[p] = [p]
    return [sorted(v, key=lambda q: abs(_pixels_in_name(q) - 1920 * 1080))[0]
            for v in by_folder.values()]


def _pixels_in_name(path: str) -> int:
    stem = Path(path).stem
    if "x" in stem:
        a, _, b = stem.partition("x")
        if a.isdigit() and b.isdigit():
            return int(a) * int(b)
    return 10 ** 9


def prepare_backgrounds() -> list[str]:
    """Scales every source photo into the cache once; returns the cached paths."""
    CACHE.mkdir(parents=True, exist_ok=True)
    out = []
    for src in _source_photos():
        name = src.strip("/").replace("/", "_").rsplit(".", 1)[0] + ".jpg"
        dst = CACHE / name
        if not dst.exists():
            try:
                im = Image.open(src).convert("RGB")
            except Exception:
                continue
            if min(im.size) < 240:
                continue
            im.thumbnail((MAX_SIDE, MAX_SIDE), Image.BILINEAR)
            # one temporary name per process: renderers started together on a new machine
            # prepare the same photos at once, and must not move each other's files away
            tmp = dst.with_suffix(f".tmp{os.getpid()}.jpg")
            im.save(tmp, quality=92)
            tmp.replace(dst)
        out.append(str(dst))
    if not out:
        raise RuntimeError("no background photos found: run scripts/setup.sh --training")
    return out


def photo_crop(rng: random.Random, paths: list[str], size) -> Image.Image:
    """A random crop of a random photo, scaled to size, sometimes mirrored."""
    w, h = size
    im = Image.open(rng.choice(paths)).convert("RGB")
    iw, ih = im.size
    scale = max(w / iw, h / ih) * rng.uniform(1.0, 1.8)
    cw, ch = min(iw, int(w / scale) + 1), min(ih, int(h / scale) + 1)
    x, y = rng.randint(0, iw - cw), rng.randint(0, ih - ch)
    im = im.crop((x, y, x + cw, y + ch)).resize((w, h), Image.BILINEAR)
    if rng.random() < 0.5:
        im = im.transpose(Image.FLIP_LEFT_RIGHT)
    return im


def _rand_color(rng, lo=0, hi=255):
    return tuple(rng.randint(lo, hi) for _ in range(3))


def street_backdrop(rng: random.Random, paths: list[str], size) -> Image.Image:
    """Sky, a row of facades with windows and a road with markings, textured by a photo."""
    w, h = size
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    horizon = int(h * rng.uniform(0.25, 0.6))
    sky_top, sky_bottom = _rand_color(rng, 120, 230), _rand_color(rng, 170, 250)
    for y in range(horizon):
        t = y / max(1, horizon)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(sky_top, sky_bottom)))
    x = -rng.randint(0, 80)
    while x < w:
        bw = rng.randint(w // 10, w // 3)
        top = rng.randint(0, max(1, horizon - 10))
        col = _rand_color(rng, 60, 230)
        d.rectangle([x, top, x + bw, horizon + h // 10], fill=col)
        win = _rand_color(rng, 20, 120)
        step_x, step_y = rng.randint(14, 40), rng.randint(18, 50)
        for wx in range(x + 6, x + bw - 12, step_x):
            for wy in range(top + 6, horizon, step_y):
                d.rectangle([wx, wy, wx + step_x // 2, wy + step_y // 2], fill=win)
        x += bw + rng.randint(0, 20)
    road = _rand_color(rng, 50, 130)
    road = (road[0], road[0] + rng.randint(-5, 5), road[0] + rng.randint(-5, 8))
    d.rectangle([0, horizon + h // 12, w, h], fill=road)
    d.rectangle([0, horizon + h // 12 - 6, w, horizon + h // 12], fill=_rand_color(rng, 120, 200))
    mark = rng.choice([(235, 235, 235), (230, 190, 40)])
    for i in range(rng.randint(1, 3)):
        x0 = rng.uniform(0.1, 0.9) * w
        d.line([(w / 2 + (x0 - w / 2) * 0.2, horizon + h // 12), (x0 * 1.6 - w * 0.3, h)],
               fill=mark, width=rng.randint(3, 12))
    arr = np.asarray(img, dtype=np.float32)
    arr += np.random.default_rng(rng.getrandbits(32)).standard_normal(arr.shape, np.float32) * rng.uniform(2, 10)
    texture = np.asarray(photo_crop(rng, paths, size), dtype=np.float32)
    a = rng.uniform(0.1, 0.45)
    arr = arr * (1 - a) + texture * a
    sigma = rng.uniform(0, 1.2)
    if sigma > 0.3:
        arr = cv2.GaussianBlur(arr, (0, 0), sigma)
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8))


def background(rng: random.Random, paths: list[str], size) -> Image.Image:
    if rng.random() < 0.55:
        return photo_crop(rng, paths, size)
    return street_backdrop(rng, paths, size)
