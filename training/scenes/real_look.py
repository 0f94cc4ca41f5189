"""What real road photos do to plates that the ordinary scenes show too rarely.

- Steep views: a parked car photographed from the kerb or a camera on a pole sees the
  plate foreshortened to half its width or less and sheared (its top and bottom edges
  slope), not only the mild trapezoid of the ordinary scenes.
- Plate exposure: on a photo the plate ground is rarely paper white and the print rarely
  black: shade, dusk and auto-exposure leave a grey ground with dark grey print, sun or a
  flash on the reflective sheeting clips the ground and thins the print, street lights tint it.
- The camera: phones and cheap cameras sharpen (light and dark halos along edges), smear
  colour (chroma at half resolution) and the picture is often saved twice as JPEG (shared,
  then re-encoded), which leaves blocky, ringing edges around small dark print.
- Small pictures: photos shared on the web or cut from video are often 500-800 pixels
  wide, so the detector sees them enlarged to its input, soft and blocky, where every
  rendered scene (720 pixels wide or more) is shrunk.
"""
import io
import math
import random

import cv2
import numpy as np
from PIL import Image


def steep_view(rng: random.Random, quad: np.ndarray) -> np.ndarray:
    """The layer's destination quad seen from further to the side: squeezed horizontally to
    cos(35..65 degrees) of its width and sheared vertically, about its centre."""
    squeeze = math.cos(math.radians(rng.uniform(35, 65)))
    shear = rng.uniform(-0.3, 0.3)
    centre = quad.mean(axis=0)
    rel = quad - centre
    x = rel[:, 0] * squeeze
    y = rel[:, 1] + shear * x
    return np.stack([x, y], axis=1) + centre


def expose_plate(rng: random.Random, plate: Image.Image) -> Image.Image:
    """The plate as a photo renders it: its tones squeezed between a dark-grey print level
    and a light-grey ground, or over-exposed so the ground clips and the print thins, with
    a tint of the light. Same size; the print keeps its place and stays darker."""
    arr = np.asarray(plate.convert("RGB"), dtype=np.float32) / 255.0
    if rng.random() < 0.7:  # dull: the ground grey, the print lifted
        ground, ink = rng.uniform(125, 225), rng.uniform(20, 85)
        arr = ink + arr * (ground - ink)
    else:  # bright: the ground clips, thin strokes fade into it
        arr = cv2.GaussianBlur(arr, (0, 0), max(0.5, arr.shape[0] * rng.uniform(0.005, 0.02)))
        arr = np.clip(arr * rng.uniform(1.2, 1.8) * 255 - rng.uniform(0, 30), 0, 255)
    tint = np.array([rng.uniform(0.85, 1.12) for _ in range(3)], np.float32)
    return Image.fromarray(np.clip(arr * tint, 0, 255).astype(np.uint8))


def camera_look(rng: random.Random, image: Image.Image) -> tuple[Image.Image, bytes]:
    """A camera's own processing over the finished scene, then a second JPEG.
    Returns (picture, its JPEG file bytes)."""
    arr = np.asarray(image.convert("RGB"), dtype=np.float32)
    if rng.random() < 0.3:  # a little out of focus, as most photos are somewhere
        arr = cv2.GaussianBlur(arr, (0, 0), rng.uniform(0.6, 1.8))
    if rng.random() < 0.6:  # sharpening halos
        soft = cv2.GaussianBlur(arr, (0, 0), rng.uniform(0.8, 2.5))
        arr = arr + rng.uniform(0.4, 1.5) * (arr - soft)
    if rng.random() < 0.5:  # colour at a lower resolution than brightness
        ycc = cv2.cvtColor(np.clip(arr, 0, 255).astype(np.uint8), cv2.COLOR_RGB2YCrCb).astype(np.float32)
        ycc[:, :, 1:] = cv2.GaussianBlur(ycc[:, :, 1:], (0, 0), rng.uniform(1.0, 3.0))
        arr = cv2.cvtColor(np.clip(ycc, 0, 255).astype(np.uint8), cv2.COLOR_YCrCb2RGB).astype(np.float32)
    img = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=rng.randint(35, 88))
    data = buf.getvalue()
    return Image.open(io.BytesIO(data)).convert("RGB"), data


def shrink(rng: random.Random, image: Image.Image) -> tuple[Image.Image, bytes, float]:
    """The finished picture scaled down to 480-800 pixels across its longer side, as a
    shared or re-saved photo is, then saved as JPEG again. Returns (picture, its JPEG file
    bytes, the scale factor for the labels)."""
    factor = min(1.0, rng.uniform(480, 800) / max(image.size))
    size = (max(8, round(image.width * factor)), max(8, round(image.height * factor)))
    small = image.resize(size, rng.choice([Image.BILINEAR, Image.BICUBIC, Image.LANCZOS]))
    buf = io.BytesIO()
    small.save(buf, "JPEG", quality=rng.randint(50, 92))
    data = buf.getvalue()
    # the labels scale with the exact ratio of the sizes, not the drawn factor
    return Image.open(io.BytesIO(data)).convert("RGB"), data, size[0] / image.width
