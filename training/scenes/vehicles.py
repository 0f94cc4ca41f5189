"""Vehicles seen from the front or the rear, drawn as RGBA layers with the plate in its
place, badges and stickers beside it, and light, glass and bumper detail around it."""
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw

from . import distractors, plate_surround, vehicle_finish

BODY_COLOURS = [(240, 240, 240), (200, 200, 205), (150, 150, 155), (60, 60, 65), (20, 20, 22),
                (170, 20, 25), (20, 40, 120), (230, 200, 40), (30, 90, 50), (120, 70, 40),
                (235, 235, 225), (90, 110, 140)]


def _shade(col, f):
    return tuple(max(0, min(255, int(c * f))) for c in col)


def _luminance(rgb) -> float:
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]


def blend_plate(rng: random.Random, plate: Image.Image, bumper) -> Image.Image:
    """The plate dimmed towards the bumper's brightness (55-110 % of it, never brighter than
    it was) and its print a little flatter: real plates darker than or as dark as the body
    around them score lowest."""
    arr = np.asarray(plate.convert("RGB"), np.float32)
    mean = float(_luminance(arr.reshape(-1, 3).mean(axis=0)))
    target = _luminance(bumper) * rng.uniform(0.55, 1.1)
    gain = min(1.0, max(0.3, target / max(mean, 1.0)))
    flat = rng.uniform(0.0, 0.3)  # share of the print's contrast lost
    arr = (arr * (1 - flat) + arr.mean(axis=(0, 1)) * flat) * gain
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")


def vehicle(rng: random.Random, plate: Image.Image, plate_frac: float, pw: int = 150,
            plate_like_sticker: bool = False, surround: bool = False,
            finish_paths: list[str] | None = None, blend: bool = False):
    """Draws a vehicle whose plate, pw pixels wide, takes plate_frac of its width.
    plate_like_sticker adds a plate-shaped board with words (a dealer plate or permit) on
    the rear window or the bumper beside the plate. surround draws a real car's plate
    surround (recess, holder frame, screws, reflections: plate_surround) instead of a plain
    dark recess. finish_paths (background photos) gives the body and glass a photo's
    finish (street reflections, horizon line, glints, seams) and plain rectangles near the
    plate (reflectors, fog lamps, an air intake: vehicle_finish). blend dims the plate to
    about the bumper's brightness (blend_plate): a grey plate on a grey car, or in the shadow
    of its recess, stands out from its surroundings far less than a fresh white one.
    Returns (RGBA layer, plate quad (tl, tr, br, bl) in layer pixels)."""
    ph = max(8, int(round(pw * plate.height / plate.width)))
    w = int(pw / plate_frac)
    truck = rng.random() < 0.15
    h = int(w * (rng.uniform(0.9, 1.2) if truck else rng.uniform(0.62, 0.9)))
    front = rng.random() < 0.5
    body = rng.choice(BODY_COLOURS) if rng.random() < 0.8 else tuple(rng.randint(0, 255) for _ in range(3))
    body = tuple(max(0, min(255, c + rng.randint(-15, 15))) for c in body)
    layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)

    belt = int(h * rng.uniform(0.38, 0.5))          # where glass ends and body starts
    bumper_top = int(h * rng.uniform(0.72, 0.8))
    bottom = int(h * 0.93)
    r = int(w * rng.uniform(0.03, 0.08))
    # wheels peek out under the body
    wheel = _shade((25, 25, 25), rng.uniform(0.8, 1.4))
    d.rectangle([int(w * 0.06), bottom - r, int(w * 0.22), h - 1], fill=wheel + (255,))
    d.rectangle([int(w * 0.78), bottom - r, int(w * 0.94), h - 1], fill=wheel + (255,))
    # cabin and glass
    inset = int(w * rng.uniform(0.08, 0.16))
    roof = int(h * rng.uniform(0.0, 0.08))
    d.rounded_rectangle([inset, roof, w - inset, belt + r], radius=r * 2, fill=_shade(body, 0.95) + (255,))
    glass = _shade((40, 50, 60), rng.uniform(0.6, 1.8))
    g = int(w * 0.02)
    d.polygon([(inset + g * 2, roof + g * 2), (w - inset - g * 2, roof + g * 2),
               (w - inset + g, belt - g), (inset - g, belt - g)], fill=glass + (255,))
    # body
    d.rounded_rectangle([0, belt, w - 1, bottom], radius=r, fill=body + (255,))
    # lights
    light = (200, 30, 30) if not front else rng.choice([(235, 235, 225), (250, 240, 200)])
    lw, lh = int(w * rng.uniform(0.14, 0.24)), int(h * rng.uniform(0.07, 0.14))
    ly = belt + int(h * rng.uniform(0.02, 0.08))
    for x0 in (int(w * 0.03), w - int(w * 0.03) - lw):
        d.rounded_rectangle([x0, ly, x0 + lw, ly + lh], radius=max(1, lh // 4), fill=light + (255,),
                            outline=_shade(light, 0.5), width=max(1, lh // 10))
    # grille (front) or boot lid line (rear)
    if front:
        gx0, gx1 = int(w * 0.3), int(w * 0.7)
        gy0, gy1 = ly, min(bumper_top - 4, ly + int(lh * 1.3))
        d.rectangle([gx0, gy0, gx1, gy1], fill=_shade((30, 30, 32), rng.uniform(0.7, 2)) + (255,))
        for yy in range(gy0 + 3, gy1, max(3, (gy1 - gy0) // 5)):
            d.line([(gx0, yy), (gx1, yy)], fill=_shade(body, 0.7) + (255,), width=max(1, h // 150))
    else:
        d.line([(int(w * 0.08), belt + int(h * 0.03)), (int(w * 0.92), belt + int(h * 0.03))],
               fill=_shade(body, 0.75) + (255,), width=max(1, h // 200))
    # bumper
    bumper = body if rng.random() < 0.6 else _shade((30, 30, 32), rng.uniform(0.8, 2))
    d.rounded_rectangle([int(w * 0.01), bumper_top, w - int(w * 0.01), bottom], radius=r,
                        fill=_shade(bumper, 0.92) + (255,))
    # plate in its recess, centred or slightly off
    px = int(w / 2 - pw / 2 + rng.uniform(-0.04, 0.04) * w)
    py = int(rng.uniform(belt + h * 0.08, bottom - ph - h * 0.02)) if rng.random() < 0.4 \
        else int(bumper_top + (bottom - bumper_top - ph) * rng.uniform(0.2, 0.8))
    py = max(belt + 2, min(py, h - ph - 2))
    if finish_paths is not None:
        vehicle_finish.bumper_details(rng, layer, front, px, py, pw, ph, bumper_top, bottom)
        layer = vehicle_finish.finish(rng, layer, finish_paths, belt, bumper_top)
        d = ImageDraw.Draw(layer)
    recess = int(pw * 0.05)
    if surround:
        plate_surround.recess(rng, layer, px, py, pw, ph, bumper)
    else:
        d.rectangle([px - recess, py - recess, px + pw + recess, py + ph + recess],
                    fill=_shade(bumper, 0.6) + (255,))
    if blend:
        plate = blend_plate(rng, plate, bumper)
    layer.alpha_composite(plate.resize((pw, ph), Image.BILINEAR).convert("RGBA"), (px, py))
    if surround:
        plate_surround.holder(rng, layer, px, py, pw, ph, bumper)
    # text near the plate: badges, dealer stickers, logo
    if rng.random() < 0.7:
        b = distractors.badge(rng, max(8, int(ph * rng.uniform(0.25, 0.6))))
        bx = rng.choice([int(w * 0.05), int(w * 0.7)])
        by = belt + int(h * 0.12)
        if bx + b.width < w and by + b.height < bumper_top:
            layer.alpha_composite(b, (bx, by))
    if rng.random() < 0.5:
        lg = distractors.logo(rng, max(10, int(pw * rng.uniform(0.15, 0.35))))
        lx, lyy = (w - lg.width) // 2, max(belt + 1, py - lg.height - int(ph * 0.5))
        if lyy + lg.height < py:
            layer.alpha_composite(lg, (lx, lyy))
    if rng.random() < 0.35:
        st = distractors.sticker(rng, int(w * rng.uniform(0.08, 0.2)))
        sx = rng.randint(inset, max(inset, w - inset - st.width))
        sy = rng.randint(roof + g * 3, max(roof + g * 3, belt - st.height - g))
        if sy + st.height < belt:
            layer.alpha_composite(st, (sx, sy))
    if plate_like_sticker:
        st = distractors.plate_like_board(rng, int(pw * rng.uniform(0.5, 1.0)))
        if rng.random() < 0.5:  # on the rear window or windscreen
            sx = rng.randint(inset, max(inset, w - inset - st.width))
            sy = rng.randint(roof + g * 3, max(roof + g * 3, belt - st.height - g))
        else:  # on the body, left or right of the plate
            left = rng.random() < 0.5
            sx = int(w * 0.03) if left else w - int(w * 0.03) - st.width
            sy = min(bottom - st.height - 2, ly + lh + int(h * 0.02))
        if 0 <= sx and sx + st.width <= w and 0 <= sy and sy + st.height <= bottom \
                and (sx + st.width < px - recess or sx > px + pw + recess or sy + st.height < py - recess):
            layer.alpha_composite(st, (sx, sy))
    # body shading: light from above, a soft sheen
    arr = np.asarray(layer).astype(np.float32)
    ys = np.linspace(rng.uniform(1.05, 1.25), rng.uniform(0.65, 0.9), h, dtype=np.float32)
    arr[:, :, :3] *= ys[:, None, None]
    sigma = rng.uniform(0.0, 0.8)
    if sigma > 0.3:
        arr = cv2.GaussianBlur(arr, (0, 0), sigma)
    layer = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGBA")
    quad = [(px, py), (px + pw, py), (px + pw, py + ph), (px, py + ph)]
    return layer, quad
