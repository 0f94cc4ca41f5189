"""Photographic conditions applied to a whole scene: light, shadow, night, fog, rain,
motion and focus blur, sensor noise, lost resolution and JPEG artefacts."""
import io
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw

from plates.degradations import motion_blur


def _lighting(rng, arr):
    gain = rng.uniform(0.6, 1.35)
    bias = rng.uniform(-25, 25)
    cast = np.array([rng.uniform(0.88, 1.12) for _ in range(3)], dtype=np.float32)
    arr = arr * gain * cast + bias
    gamma = rng.uniform(0.7, 1.4)
    return 255.0 * (np.clip(arr, 0, 255) / 255.0) ** gamma


def _shadow(rng, img):
    w, h = img.size
    mask = Image.new("L", img.size, 0)
    pts = [(rng.uniform(-0.2, 1.2) * w, rng.uniform(-0.2, 1.2) * h) for _ in range(rng.randint(3, 6))]
    ImageDraw.Draw(mask).polygon(pts, fill=int(rng.uniform(60, 160)))
    mask = Image.fromarray(cv2.GaussianBlur(np.asarray(mask), (0, 0), rng.uniform(2, 20)))
    dark = Image.eval(img, lambda v: int(v * 0.35))
    return Image.composite(dark, img, mask)


def _rain(rng, arr):
    h, w = arr.shape[:2]
    layer = np.zeros((h, w), np.float32)
    angle = rng.uniform(-0.3, 0.3)
    length = rng.randint(8, 30)
    for _ in range(rng.randint(150, 600)):
        x, y = rng.randint(0, w - 1), rng.randint(0, h - 1)
        cv2.line(layer, (x, y), (int(x + length * angle), y + length), rng.uniform(0.3, 0.8), 1)
    layer = cv2.GaussianBlur(layer, (3, 3), 0)[..., None]
    return arr * (1 - layer * 0.5) + 210 * layer * 0.5


def _motion_blur(rng, arr):
    return motion_blur(rng, arr, rng.randint(3, 9))


def apply_conditions(rng: random.Random, img: Image.Image, strength: float = 1.0):
    """Degrades a clean scene; strength 0 leaves it nearly clean, 1 is the full range.
    Returns (picture, its JPEG file bytes): every scene ends as a JPEG, as photos do."""
    if rng.random() < 0.3 * strength:
        img = _shadow(rng, img)
    arr = np.asarray(img, dtype=np.float32)
    arr = _lighting(rng, arr) if rng.random() < 0.9 else arr
    if rng.random() < 0.1 * strength:  # night
        arr = arr * rng.uniform(0.25, 0.5)
    if rng.random() < 0.1 * strength:  # fog or haze
        a = rng.uniform(0.2, 0.55)
        arr = arr * (1 - a) + rng.uniform(170, 230) * a
    if rng.random() < 0.08 * strength:
        arr = _rain(rng, arr)
    if rng.random() < 0.25 * strength:
        arr = _motion_blur(rng, arr)
    if rng.random() < 0.25 * strength:
        arr = cv2.GaussianBlur(arr, (0, 0), rng.uniform(0.5, 1.6 * strength + 0.01))
    if rng.random() < 0.5:
        sigma = rng.uniform(1, 4 + 8 * strength)
        noise = np.random.default_rng(rng.getrandbits(32)).standard_normal(arr.shape, np.float32)
        arr = arr + noise * sigma
    img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8))
    if rng.random() < 0.2 * strength:  # a cheap camera: lost resolution
        w, h = img.size
        f = rng.uniform(0.4, 0.8)
        img = img.resize((max(8, int(w * f)), max(8, int(h * f))), Image.BILINEAR).resize((w, h), Image.BILINEAR)
    low = max(20, int(95 - 70 * strength)) if rng.random() < 0.85 else 95
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=rng.randint(low, 97))
    data = buf.getvalue()
    return Image.open(io.BytesIO(data)).convert("RGB"), data
