"""Where scene plates come from: the reader's plate renderer when it is importable,
otherwise a simple interim drawer so scene work never waits for it.

Either way `plate_image(rng, region)` returns (PIL RGB tight plate image, text).
"""
import random
import string

from PIL import Image, ImageDraw, ImageFont

from .fonts import font_paths

try:  # the reader's renderer (training/plates), merged from its branch
    from plates import render_plate as _render_plate  # type: ignore
except Exception:  # not merged yet, or failing to import: fall back
    _render_plate = None


def using_reader_renderer() -> bool:
    return _render_plate is not None


def plate_image(rng: random.Random, region: str | None = None):
    if _render_plate is not None:
        sample = _render_plate(rng, region)
        return sample.image.convert("RGB"), sample.text
    return _interim_plate(rng)


# Interim drawer: plain plates in a few colour schemes and the two common aspect ratios.
_SCHEMES = [  # background, text, optional top band
    ((240, 240, 240), (20, 20, 20), (0, 51, 153)),   # Mercosur-like
    ((245, 245, 245), (15, 15, 15), None),
    ((200, 200, 200), (10, 10, 10), None),           # older grey plates
    ((250, 210, 40), (10, 10, 10), None),
    ((250, 250, 250), (0, 0, 0), (0, 51, 153)),      # EU-like band on the left
]


def _interim_plate(rng: random.Random):
    wide = rng.random() < 0.5
    w, h = (520, 112) if wide else (400, 130)
    bg, fg, band = rng.choice(_SCHEMES)
    img = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(img)
    d.rectangle([2, 2, w - 3, h - 3], outline=fg, width=4)
    x0 = 12
    if band is not None and wide:
        d.rectangle([4, 4, 44, h - 5], fill=band)
        x0 = 50
    elif band is not None:
        d.rectangle([4, 4, w - 5, 26], fill=band)
    letters = "".join(rng.choice(string.ascii_uppercase) for _ in range(3))
    digits = "".join(rng.choice(string.digits) for _ in range(4))
    text = letters + (rng.choice(["", "-"]) if not wide else " ") + digits
    if rng.random() < 0.5:
        text = letters + digits[0] + rng.choice(string.ascii_uppercase) + digits[2:]
    fonts = [p for p in font_paths() if "Bold" in p or "bold" in p] or font_paths()
    font = ImageFont.truetype(rng.choice(fonts), int(h * 0.62))
    box = d.textbbox((0, 0), text, font=font)
    tw, th = box[2] - box[0], box[3] - box[1]
    scale = min(1.0, (w - x0 - 12) / max(tw, 1))
    layer = Image.new("L", (tw + 4, th + 4), 0)
    ImageDraw.Draw(layer).text((2 - box[0], 2 - box[1]), text, fill=255, font=font)
    layer = layer.resize((max(1, int(layer.width * scale)), layer.height))
    top = 30 if (band is not None and not wide) else (h - layer.height) // 2
    left = x0 + (w - x0 - 12 - layer.width) // 2
    img.paste(Image.new("RGB", layer.size, fg), (left, min(top, h - layer.height - 4)), layer)
    return img, text.replace(" ", "").replace("-", "")
