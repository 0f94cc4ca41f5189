"""What sits around a plate on a real car: a recess with a shadowed lip and plate lights,
a plastic, chrome or dealer holder frame over the plate's edge, screws, the shadow the lip
casts on the plate, and bumper reflections and parking sensors beside it.

The plain vehicle drawer puts a crisp plate in a flat dark rectangle; on real cars the
detector met plates framed and half shadowed and scored them low. Nothing here moves the
plate: its label stays the plate's own corners."""
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw

from . import distractors

PLASTIC = [(18, 18, 20), (35, 35, 38), (55, 55, 58)]
CHROME = [(200, 200, 205), (170, 172, 178), (225, 225, 228)]


def _shade(col, f):
    return tuple(max(0, min(255, int(c * f))) for c in col)


def _vertical_ramp(h: int, top: float, bottom: float) -> np.ndarray:
    return np.linspace(top, bottom, max(1, h), dtype=np.float32)[:, None, None]


def recess(rng: random.Random, layer: Image.Image, px: int, py: int, pw: int, ph: int, bumper):
    """Draws the plate's recess (or flush mount) into the RGBA layer before the plate goes
    on: a margin of varying size and depth, darker under its top lip, sometimes with the
    two plate lights in the lip."""
    mx, my = int(pw * rng.uniform(0.02, 0.25)), int(ph * rng.uniform(0.05, 0.6))
    x0, y0 = max(0, px - mx), max(0, py - my)
    x1, y1 = min(layer.width - 1, px + pw + mx), min(layer.height - 1, py + ph + my)
    if x1 <= x0 or y1 <= y0:
        return
    flush = rng.random() < 0.3
    depth = rng.uniform(0.85, 1.0) if flush else rng.uniform(0.15, 0.75)
    h, w = y1 - y0 + 1, x1 - x0 + 1
    colour = np.array(_shade(bumper, depth), np.float32)
    lip = rng.uniform(0.35, 0.9) if not flush else 1.0
    fill = colour[None, None, :] * _vertical_ramp(h, lip, rng.uniform(0.9, 1.15))
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, w - 1, h - 1], radius=int(min(w, h) * rng.uniform(0, 0.25)),
                                           fill=255)
    patch = Image.fromarray(np.clip(fill, 0, 255).astype(np.uint8).repeat(w, axis=1), "RGB").convert("RGBA")
    layer.paste(patch, (x0, y0), mask)
    if not flush and rng.random() < 0.4:  # the plate lights under the lip
        d = ImageDraw.Draw(layer)
        lw, lh = max(2, int(pw * rng.uniform(0.06, 0.12))), max(1, int(my * 0.3))
        glow = rng.choice([(235, 235, 220), (200, 200, 190), (120, 120, 115)])
        for cx in (px + pw * 0.25, px + pw * 0.75):
            d.rectangle([int(cx - lw / 2), y0 + 1, int(cx + lw / 2), y0 + 1 + lh], fill=glow + (255,))


def _dealer_band(rng: random.Random, width: int, height: int, colour) -> Image.Image:
    """A dealer's name or slogan in small print, as on the lower bar of a holder frame."""
    text = rng.choice([distractors.random_text(rng), rng.choice(distractors.WORDS) + " " +
                       rng.choice(distractors.WORDS)])
    ink = (235, 235, 235) if sum(colour) < 300 else (20, 20, 20)
    band = Image.new("RGBA", (max(1, width), max(1, height)), colour + (255,))
    size = max(6, int(height * 0.75))
    font = distractors._font(rng, size)
    d = ImageDraw.Draw(band)
    box = d.textbbox((0, 0), text, font=font)
    d.text(((width - (box[2] - box[0])) // 2 - box[0], (height - (box[3] - box[1])) // 2 - box[1]),
           text, fill=ink + (255,), font=font)
    return band


def holder(rng: random.Random, layer: Image.Image, px: int, py: int, pw: int, ph: int, bumper):
    """Draws what covers and surrounds the plate once it is in place: the lip's shadow,
    a holder frame over its edge, screws, and reflections or sensors on the bumper."""
    arr = np.asarray(layer).astype(np.float32)
    if rng.random() < 0.4:  # the lip shades the top of the plate
        band = max(1, int(ph * rng.uniform(0.1, 0.5)))
        ramp = np.linspace(rng.uniform(0.45, 0.85), 1.0, band, dtype=np.float32)[:, None, None]
        rows = arr[py:py + band, px:px + pw, :3]
        rows *= ramp[:rows.shape[0]]
    if rng.random() < 0.3:  # a soft reflection streak across the bumper
        h, w = arr.shape[:2]
        streak = np.zeros((h, w), np.float32)
        yc = int(rng.uniform(py - ph, py + 2 * ph))
        cv2.line(streak, (0, yc), (w - 1, yc + int(rng.uniform(-0.1, 0.1) * w)), 1.0,
                 max(1, int(ph * rng.uniform(0.1, 0.5))))
        streak = cv2.GaussianBlur(streak, (0, 0), max(1.0, ph * 0.2)) * rng.uniform(0.15, 0.5)
        arr[:, :, :3] = arr[:, :, :3] * (1 - streak[..., None]) + 250 * streak[..., None]
    layer.paste(Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGBA"))
    d = ImageDraw.Draw(layer)
    kind = rng.random()
    if kind < 0.55:  # a frame over the plate's edge
        colour = rng.choice(PLASTIC) if rng.random() < 0.6 else rng.choice(CHROME)
        if rng.random() < 0.15:
            colour = _shade(bumper, rng.uniform(0.7, 1.1))
        t = max(1, int(ph * rng.uniform(0.04, 0.14)))
        inner = int(t * rng.uniform(0.2, 0.6))  # how far it reaches over the plate
        d.rounded_rectangle([px - t + inner, py - t + inner, px + pw + t - inner - 1, py + ph + t - inner - 1],
                            radius=max(0, int(t * rng.uniform(0, 1.5))), outline=colour + (255,), width=t)
        if rng.random() < 0.35:  # a dealer's bar under (or over) the plate
            bh = max(3, int(ph * rng.uniform(0.12, 0.28)))
            under = rng.random() < 0.8
            by = py + ph - inner if under else py - bh + inner
            by = max(0, min(layer.height - bh, by))
            layer.alpha_composite(_dealer_band(rng, pw + 2 * (t - inner), bh, colour),
                                  (max(0, px - t + inner), by))
    if rng.random() < 0.5:  # two or four screws, bare or capped
        r = max(1, int(ph * rng.uniform(0.035, 0.07)))
        cap = rng.choice([(170, 170, 175), (120, 120, 125), (230, 230, 230), (30, 30, 30)])
        xs = [px + int(pw * f) for f in (rng.uniform(0.1, 0.25), rng.uniform(0.75, 0.9))]
        ys = [py + int(ph * rng.uniform(0.08, 0.18))]
        if rng.random() < 0.4:
            ys.append(py + int(ph * rng.uniform(0.82, 0.92)))
        for x in xs:
            for y in ys:
                d.ellipse([x - r, y - r, x + r, y + r], fill=cap + (255,), outline=_shade(cap, 0.5) + (255,))
    if rng.random() < 0.2:  # parking sensors in the bumper beside the plate
        r = max(1, int(ph * rng.uniform(0.08, 0.15)))
        y = py + ph + int(ph * rng.uniform(0.3, 0.9))
        if y + r < layer.height:
            for x in (px - int(pw * 0.4), px - int(pw * 0.15), px + pw + int(pw * 0.15), px + pw + int(pw * 0.4)):
                if r <= x < layer.width - r:
                    d.ellipse([x - r, y - r, x + r, y + r], fill=_shade(bumper, 0.85) + (255,),
                              outline=_shade(bumper, 0.6) + (255,))
