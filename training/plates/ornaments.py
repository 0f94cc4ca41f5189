"""The ornaments that real plates carry besides their lettering, drawn into a plate image: the
emblems between character groups (coats of arms, round inspection stickers, seals) and the
pictures behind the lettering of North American plates. real_look decides where they go;
layout draws them.
"""
import math
import random

import numpy as np
from PIL import Image, ImageDraw

_HERALDIC = [(200, 30, 40), (20, 60, 160), (240, 200, 30), (30, 120, 50), (245, 245, 240), (20, 20, 20),
             (120, 30, 110)]
_STICKER = [(30, 110, 200), (240, 130, 30), (60, 170, 70), (230, 100, 160), (250, 220, 40), (150, 150, 155),
            (200, 40, 40)]


def _shield(draw, box, rng):
    x0, y0, x1, y1 = box
    if rng.random() < 0.4:  # a crown or a band above the shield
        crown = (y1 - y0) * 0.12
        draw.rectangle([x0 + (x1 - x0) * 0.2, y0, x1 - (x1 - x0) * 0.2, y0 + crown], fill=(230, 180, 30))
        y0 += crown
    w, h = x1 - x0, y1 - y0
    mid = y0 + h * rng.uniform(0.45, 0.65)
    outline = [(x0, y0), (x1, y0), (x1, mid)]
    for k in range(1, 8):  # the rounded point at the bottom
        a = math.pi * k / 8
        outline.append((x0 + w / 2 + w / 2 * math.cos(a), mid + (y1 - mid) * math.sin(a)))
    outline.append((x0, mid))
    colours = rng.sample(_HERALDIC, 3)
    draw.polygon(outline, fill=colours[0], outline=(30, 30, 30))
    pattern = rng.randrange(4)
    if pattern == 0:    # halves
        draw.polygon([(x0 + w / 2, y0), (x1, y0), (x1, mid), (x0 + w / 2, y1)], fill=colours[1])
    elif pattern == 1:  # a cross
        t = w * rng.uniform(0.12, 0.22)
        draw.rectangle([x0 + w / 2 - t / 2, y0 + h * 0.12, x0 + w / 2 + t / 2, y1 - h * 0.15], fill=colours[1])
        draw.rectangle([x0 + w * 0.15, y0 + h * 0.35 - t / 2, x1 - w * 0.15, y0 + h * 0.35 + t / 2], fill=colours[1])
    elif pattern == 2:  # stripes
        n = rng.randint(2, 4)
        for i in range(0, n, 2):
            draw.rectangle([x0, y0 + h * i / n * 0.7, x1, y0 + h * (i + 1) / n * 0.7], fill=colours[1])
    else:               # a beast or a tower: a blob of small shapes
        for _ in range(rng.randint(3, 7)):
            cx, cy = x0 + w * rng.uniform(0.25, 0.75), y0 + h * rng.uniform(0.2, 0.7)
            r = w * rng.uniform(0.06, 0.18)
            draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=colours[2])


def _stickers(draw, box, rng):
    """One or two round inspection stickers, stacked, with a ring, sectors and a small mark."""
    x0, y0, x1, y1 = box
    n = rng.choice([1, 2, 2])
    r = min(x1 - x0, (y1 - y0) / n) / 2 * rng.uniform(0.8, 1.0)
    for i in range(n):
        cx, cy = (x0 + x1) / 2, y0 + (y1 - y0) * (2 * i + 1) / (2 * n)
        base = rng.choice(_STICKER)
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=base, outline=(40, 40, 40))
        if rng.random() < 0.6:  # sectors of a month wheel
            k = rng.randint(4, 12)
            for s in range(0, k, 2):
                draw.pieslice([cx - r, cy - r, cx + r, cy + r], 360 * s / k, 360 * (s + 1) / k,
                              fill=rng.choice(_STICKER))
        ri = r * rng.uniform(0.35, 0.6)
        draw.ellipse([cx - ri, cy - ri, cx + ri, cy + ri], fill=rng.choice(_STICKER + [(240, 240, 235)]))
        if rng.random() < 0.5:  # a tiny number or eagle: a dark dot cluster
            for _ in range(rng.randint(1, 4)):
                dx, dy = rng.uniform(-ri, ri) * 0.5, rng.uniform(-ri, ri) * 0.5
                s = ri * rng.uniform(0.1, 0.25)
                draw.rectangle([cx + dx - s, cy + dy - s, cx + dx + s, cy + dy + s], fill=(30, 30, 30))


def _seal(draw, box, rng):
    """A round seal: a ring of small marks around a plain middle."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    r = min(x1 - x0, y1 - y0) / 2
    colour = rng.choice(_HERALDIC[:4])
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(235, 235, 230), outline=colour, width=max(1, int(r * 0.1)))
    for k in range(rng.randint(8, 16)):
        a = 2 * math.pi * k / 16
        s = r * 0.08
        draw.ellipse([cx + 0.72 * r * math.cos(a) - s, cy + 0.72 * r * math.sin(a) - s,
                      cx + 0.72 * r * math.cos(a) + s, cy + 0.72 * r * math.sin(a) + s], fill=colour)
    ri = r * 0.4
    draw.ellipse([cx - ri, cy - ri, cx + ri, cy + ri], fill=colour)


def draw_emblem(plate: Image.Image, box, seed: int):
    """Draws the emblem chosen by `seed` into the plate's pixel box (x0, y0, x1, y1)."""
    rng = random.Random(seed)
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    # Emblems are a little narrower than their gap and do not always fill its height.
    ew, eh = w * rng.uniform(0.6, 0.9), h * rng.uniform(0.7, 1.0)
    ex, ey = x0 + (w - ew) / 2, y0 + (h - eh) / 2
    draw = ImageDraw.Draw(plate)
    rng.choice([_shield, _shield, _stickers, _stickers, _seal])(draw, (ex, ey, ex + ew, ey + eh), rng)


def draw_art(plate: Image.Image, seed: int):
    """A picture behind the lettering, as on many North American plates: a sky gradient, hills
    or waves, a sun, a few silhouettes; pale enough that the dark lettering stays readable."""
    rng = random.Random(seed)
    W, H = plate.size
    art = Image.new("RGB", (W, H), (0, 0, 0))
    draw = ImageDraw.Draw(art)
    top, bottom = np.array(rng.choice(_STICKER), np.float32), np.array(rng.choice(_HERALDIC), np.float32)
    for y in range(H):
        c = top + (bottom - top) * y / max(1, H - 1)
        draw.line([(0, y), (W, y)], fill=tuple(int(v) for v in c))
    for _ in range(rng.randint(1, 3)):  # hills or waves
        base, amp, freq, phase = H * rng.uniform(0.5, 0.95), H * rng.uniform(0.03, 0.15), rng.uniform(1, 4), rng.uniform(0, 6)
        pts = [(x, base - amp * math.sin(freq * 2 * math.pi * x / W + phase)) for x in range(0, W + 8, 8)]
        draw.polygon(pts + [(W, H), (0, H)], fill=rng.choice(_STICKER + _HERALDIC))
    if rng.random() < 0.5:  # a sun
        r = H * rng.uniform(0.1, 0.3)
        cx, cy = W * rng.uniform(0.1, 0.9), H * rng.uniform(0.1, 0.5)
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(250, 200, 60))
    for _ in range(rng.randint(0, 4)):  # trees, a skyline or a bird
        x, y = W * rng.uniform(0, 1), H * rng.uniform(0.4, 0.9)
        s = H * rng.uniform(0.05, 0.25)
        draw.polygon([(x, y - s), (x - s / 2, y), (x + s / 2, y)], fill=rng.choice(_HERALDIC))
    # Paler than the picture: real plates keep it behind light lettering space.
    pale = rng.uniform(0.35, 0.75)
    mixed = np.asarray(plate, np.float32) * pale + np.asarray(art, np.float32) * (1 - pale)
    plate.paste(Image.fromarray(np.clip(mixed, 0, 255).astype(np.uint8)))
