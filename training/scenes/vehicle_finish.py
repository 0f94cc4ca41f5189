"""What a real car body looks like on a photo, which the flat drawn vehicles lack.

The drawn vehicle is flat paint with a vertical light ramp. On a photo a car's clear coat
and glass mirror the street (sky and trees, upside down and smeared by the curved panels),
a bright sky over a dark ground leaves a sharp horizon line along the flanks, the body
rounds off darker towards its sides, highlights glint on it, and its panels show seams.
Around a plate sit plain dark or red rectangles that are no plates: reflectors, fog
lamps, the lower air intake with its slats.

`finish` works on the layer before the plate goes on, so the plate itself is untouched and
its label stays its own corners. Everything stays inside the vehicle's own pixels."""
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw

from .backgrounds import photo_crop


def _soft(mask: np.ndarray, sigma: float) -> np.ndarray:
    return cv2.GaussianBlur(mask, (0, 0), max(0.5, sigma)) if sigma > 0 else mask


def finish(rng: random.Random, layer: Image.Image, paths: list[str], belt: int,
           bumper_top: int) -> Image.Image:
    """The painted and glazed layer as a photo shows it: street reflections (stronger on
    glass, rows above belt), a horizon line on the flanks, side fall-off, highlights and
    seams. Returns a new RGBA layer of the same size and alpha."""
    w, h = layer.size
    arr = np.asarray(layer, np.float32).copy()
    rgb, alpha = arr[:, :, :3], arr[:, :, 3]
    # the street mirrored in the curved panels: upside down, squeezed and smeared
    refl = np.asarray(photo_crop(rng, paths, (w, h)).transpose(Image.FLIP_TOP_BOTTOM), np.float32)
    refl = cv2.GaussianBlur(refl, (0, 0), sigmaX=max(1.0, w * rng.uniform(0.005, 0.03)),
                            sigmaY=max(1.0, h * rng.uniform(0.002, 0.012)))
    rows = np.arange(h, dtype=np.float32)[:, None, None]
    glass_share, body_share = rng.uniform(0.25, 0.7), rng.uniform(0.05, 0.35)
    share = np.where(rows < belt, glass_share, body_share)
    rgb = rgb * (1 - share) + refl * share
    # sky over ground: the upper flank brighter, a soft-edged line, the lower part darker
    if rng.random() < 0.6:
        line = rng.uniform(belt, max(belt + 1, bumper_top))
        edge = max(1.0, h * rng.uniform(0.003, 0.02))
        step = 1.0 / (1.0 + np.exp(np.clip((rows - line) / edge, -60, 60)))
        lift, drop = rng.uniform(0.0, 45.0), rng.uniform(0.75, 1.0)
        below = (rows >= belt)
        rgb = np.where(below, rgb * (drop + (1 - drop) * step) + lift * step, rgb)
    # the body rounds off towards its sides
    cols = np.linspace(-1.0, 1.0, w, dtype=np.float32)[None, :, None]
    rgb = rgb * (1.0 - rng.uniform(0.0, 0.4) * cols ** 2)
    # glints: soft, long bright streaks
    glint = np.zeros((h, w), np.float32)
    for _ in range(rng.randint(0, 3)):
        cx, cy = rng.uniform(0.1, 0.9) * w, rng.uniform(0.05, 0.85) * h
        axes = (max(2, int(w * rng.uniform(0.05, 0.3))), max(1, int(h * rng.uniform(0.005, 0.03))))
        cv2.ellipse(glint, (int(cx), int(cy)), axes, rng.uniform(-15, 15), 0, 360,
                    rng.uniform(0.3, 1.0), -1)
    glint = _soft(glint, h * rng.uniform(0.003, 0.015))[:, :, None]
    rgb = rgb + glint * (255 - rgb) * rng.uniform(0.4, 0.9)
    out = Image.fromarray(np.dstack([np.clip(rgb, 0, 255), alpha]).astype(np.uint8), "RGBA")
    # panel seams: the boot lid or bonnet outline and a bumper line
    if rng.random() < 0.7:
        d = ImageDraw.Draw(out)
        seam = tuple(int(v) for v in np.clip(rgb[min(h - 1, (belt + bumper_top) // 2), w // 2] * 0.45, 0, 255))
        x0, x1 = int(w * rng.uniform(0.12, 0.25)), int(w * rng.uniform(0.75, 0.88))
        y0, y1 = belt + int(h * rng.uniform(0.0, 0.05)), bumper_top - int(h * rng.uniform(0.0, 0.03))
        if y1 > y0 + 2:
            d.rounded_rectangle([x0, y0, x1, y1], radius=max(1, int(w * 0.02)),
                                outline=seam + (255,), width=max(1, h // 250))
    # the alpha stays exactly the vehicle's own
    out.putalpha(layer.getchannel("A"))
    return out


def bumper_details(rng: random.Random, layer: Image.Image, front: bool, px: int, py: int,
                   pw: int, ph: int, bumper_top: int, bottom: int):
    """Plain rectangles near the plate that are no plates: on the rear, red reflectors at
    the bumper ends; on the front, fog lamps and a dark lower intake with slats. None of
    them covers the plate or its margin."""
    d = ImageDraw.Draw(layer)
    w = layer.width
    keep = (px - pw * 0.1, py - ph * 0.3, px + pw * 1.1, py + ph * 1.3)

    def clear(box):
        return box[2] < keep[0] or box[0] > keep[2] or box[3] < keep[1] or box[1] > keep[3]

    band = max(4, bottom - bumper_top)
    if not front:
        rw, rh = int(w * rng.uniform(0.05, 0.12)), max(2, int(band * rng.uniform(0.08, 0.2)))
        ry = bumper_top + int(band * rng.uniform(0.3, 0.7))
        red = (rng.randint(120, 200), rng.randint(10, 40), rng.randint(10, 40), 255)
        for x0 in (int(w * 0.04), w - int(w * 0.04) - rw):
            box = (x0, ry, x0 + rw, ry + rh)
            if clear(box):
                d.rectangle(box, fill=red)
        return
    dark = tuple(rng.randint(10, 45) for _ in range(3)) + (255,)
    if rng.random() < 0.6:  # a lower intake across the bumper, under or around the plate
        iy0 = bumper_top + int(band * rng.uniform(0.45, 0.7))
        ix0, ix1 = int(w * rng.uniform(0.2, 0.32)), int(w * rng.uniform(0.68, 0.8))
        box = (ix0, iy0, ix1, min(bottom - 1, iy0 + int(band * rng.uniform(0.15, 0.35))))
        if clear(box) and box[3] > box[1]:
            d.rectangle(box, fill=dark)
            slat = tuple(min(255, c + 40) for c in dark[:3]) + (255,)
            for x in range(box[0], box[2], max(3, (box[2] - box[0]) // rng.randint(6, 14))):
                d.line([(x, box[1]), (x, box[3])], fill=slat, width=1)
    if rng.random() < 0.5:  # fog lamps at the bumper ends
        fw, fh = int(w * rng.uniform(0.05, 0.1)), max(2, int(band * rng.uniform(0.12, 0.3)))
        fy = bumper_top + int(band * rng.uniform(0.3, 0.6))
        lamp = rng.choice([(230, 230, 220), (60, 60, 65), (250, 230, 160)]) + (255,)
        for x0 in (int(w * 0.06), w - int(w * 0.06) - fw):
            box = (x0, fy, x0 + fw, fy + fh)
            if clear(box):
                d.rounded_rectangle(box, radius=max(1, fh // 3), fill=lamp, outline=dark, width=1)
