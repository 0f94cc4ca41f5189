"""Turns a clean plate into what a detector box cuts out of a real photo.

Perspective and rotation, loose or slightly tight margins around the plate with background
around it, low resolution, blur, noise, JPEG, glare, shadow, dirt and colour casts. Every
random choice comes from the caller's generator, so a seed reproduces the crop exactly.
`strength` in 0..1 scales how hard the degradations are (an easy-to-hard curriculum).
"""
import io
import math
import random

import cv2
import numpy as np
from PIL import Image


def _background(rng, w, h):
    base = np.array([rng.randint(0, 255) for _ in range(3)], np.float32)
    if rng.random() < 0.5:  # car paint: near grey, dark or white
        v = rng.choice([rng.randint(10, 60), rng.randint(150, 250), rng.randint(60, 150)])
        base = np.array([v, v, v], np.float32) + np.array([rng.randint(-25, 25) for _ in range(3)])
    img = np.zeros((h, w, 3), np.float32) + base
    gy = np.linspace(-1, 1, h, dtype=np.float32)[:, None, None]
    img += gy * rng.uniform(-40, 40)
    nrng = np.random.default_rng(rng.getrandbits(32))
    img += nrng.normal(0, rng.uniform(2, 18), (h, w, 1)).astype(np.float32)
    # Bumper edges, grille bars and the like: a few straight lines.
    for _ in range(rng.randint(0, 4)):
        c = tuple(int(x) for x in nrng.integers(0, 255, 3))
        y = rng.randint(0, h - 1)
        cv2.line(img, (0, y), (w - 1, y + rng.randint(-h // 4, h // 4)), c, rng.randint(1, 3))
    return np.clip(img, 0, 255)


def _glare(rng, img, strength):
    h, w = img.shape[:2]
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    sx, sy = rng.uniform(0.1, 0.6) * w, rng.uniform(0.1, 0.8) * h
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    g = np.exp(-(((xx - cx) / sx) ** 2 + ((yy - cy) / sy) ** 2))
    return img + g[..., None] * rng.uniform(60, 200) * strength


def _shadow(rng, img, strength):
    h, w = img.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    a = rng.uniform(0, 2 * math.pi)
    d = (xx - rng.uniform(0, w)) * math.cos(a) + (yy - rng.uniform(0, h)) * math.sin(a)
    soft = max(1.0, rng.uniform(0.5, 8) * w / 100)
    m = 1 / (1 + np.exp(np.clip(-d / soft, -30, 30)))
    return img * (1 - m[..., None] * rng.uniform(0.3, 0.7) * strength)


def _dirt(rng, img, strength):
    h, w = img.shape[:2]
    nrng = np.random.default_rng(rng.getrandbits(32))
    small = nrng.random((max(2, h // 8), max(2, w // 8))).astype(np.float32)
    m = cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
    m = np.clip((m - rng.uniform(0.5, 0.8)) * 3, 0, 1) * rng.uniform(0.3, 0.8) * strength
    dirt = np.array([rng.randint(60, 120), rng.randint(50, 100), rng.randint(30, 70)], np.float32)
    return img * (1 - m[..., None]) + dirt * m[..., None]


def motion_blur(rng: random.Random, img: np.ndarray, k: int) -> np.ndarray:
    """Blurs along a line of k pixels at a random angle (also used by the scene generator)."""
    kernel = np.zeros((k, k), np.float32)
    kernel[k // 2, :] = 1.0 / k
    rot = cv2.getRotationMatrix2D((k / 2 - 0.5, k / 2 - 0.5), rng.uniform(0, 180), 1.0)
    kernel = cv2.warpAffine(kernel, rot, (k, k))
    kernel /= max(kernel.sum(), 1e-6)
    return cv2.filter2D(img, -1, kernel)


def degrade(rng: random.Random, plate: Image.Image, strength: float = 1.0,
            min_width: int = 60, max_width: int = 320, margins: tuple | None = None,
            out_size: tuple | None = None, record: dict | None = None,
            max_blur: float | None = None) -> Image.Image:
    """A loose crop around the degraded plate, as an RGB picture of roughly plate size.

    `margins` overrides the range of the crop margins (fractions of the plate box);
    `max_blur` caps the Gaussian sigma and the motion-blur length at that fraction of the
    plate's height in the crop (the draws stay the same, only their values are cut);
    `out_size` (width, height) shrinks the finished crop to a thumbnail at the end, as data
    sets of small fixed-size plate crops do. `record`, when given, receives what was drawn
    (plate size in the crop, margins, blur, noise, ...) for error analysis; it changes no draw.
    """
    rec = record if record is not None else {}
    s = max(0.0, min(1.0, strength))
    src = np.asarray(plate.convert("RGB"), np.float32)
    ph, pw = src.shape[:2]
    # Width of the plate in the final crop: log-uniform, narrow plates are common in photos.
    lo = min_width if s > 0.3 else max(min_width, 100)
    target_w = math.exp(rng.uniform(math.log(lo), math.log(max_width)))
    scale = target_w / pw
    # Plates seen from the side look narrower; tall crops come from steep cameras.
    tw = pw * scale * (rng.uniform(1 - 0.35 * s, 1.0) if rng.random() < 0.4 else 1.0)
    th = ph * scale * rng.uniform(1 - 0.12 * s, 1 + 0.12 * s)
    corners = np.array([[0, 0], [tw, 0], [tw, th], [0, th]], np.float32)
    angle = math.radians(rng.gauss(0, 4 * s) if rng.random() < 0.9 else rng.uniform(-12, 12) * s)
    rot = np.array([[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]], np.float32)
    corners = (corners - [tw / 2, th / 2]) @ rot.T
    jitter = 0.06 * s
    corners += np.array([[rng.uniform(-jitter, jitter) * tw, rng.uniform(-jitter, jitter) * th * 2]
                         for _ in range(4)], np.float32)
    # Yaw/pitch: one side shorter than the other.
    if rng.random() < 0.5 * s:
        k = rng.uniform(-0.25, 0.25)
        corners[[1, 2], 1] = corners[[1, 2], 1] * (1 - k) if k > 0 else corners[[1, 2], 1]
        corners[[0, 3], 1] = corners[[0, 3], 1] * (1 + k) if k < 0 else corners[[0, 3], 1]
    x0, y0 = corners.min(0)
    x1, y1 = corners.max(0)
    bw, bh = x1 - x0, y1 - y0
    # Detector boxes: loose margins, sometimes a little tight.
    lo_margin, hi_margin = margins if margins else (-0.03 * s, 0.06 + 0.12 * s)
    m = [rng.uniform(lo_margin, hi_margin) for _ in range(4)]
    left, right = m[0] * bw, m[1] * bw
    top, bottom = m[2] * bh * 1.5, m[3] * bh * 1.5
    out_w = max(8, int(round(bw + left + right)))
    out_h = max(8, int(round(bh + top + bottom)))
    rec.update(plate_w=float(tw), plate_h=float(th), rotation_deg=math.degrees(angle), crop_w=out_w,
               crop_h=out_h, margins=(m[0], m[1], m[2] * 1.5, m[3] * 1.5), shadow=False, glare=False,
               dirt=False, night=False, blur_sigma=0.0, motion_blur=0, low_res=1.0, noise_sigma=0.0,
               jpeg_quality=None)
    corners += [left - x0, top - y0]
    # Shrink the source first so the warp does not alias.
    pre = min(1.0, 2.0 * target_w / pw)
    if pre < 1.0:
        src = cv2.resize(src, (max(1, int(pw * pre)), max(1, int(ph * pre))), interpolation=cv2.INTER_AREA)
    sh, sw = src.shape[:2]
    M = cv2.getPerspectiveTransform(np.array([[0, 0], [sw, 0], [sw, sh], [0, sh]], np.float32),
                                    corners.astype(np.float32))
    warped = cv2.warpPerspective(src, M, (out_w, out_h), flags=cv2.INTER_LINEAR)
    mask = cv2.warpPerspective(np.ones((sh, sw), np.float32), M, (out_w, out_h), flags=cv2.INTER_LINEAR)
    img = _background(rng, out_w, out_h) * (1 - mask[..., None]) + warped * mask[..., None]

    if rng.random() < 0.25 * s:
        img = _shadow(rng, img, s)
        rec["shadow"] = True
    if rng.random() < 0.2 * s:
        img = _glare(rng, img, s)
        rec["glare"] = True
    if rng.random() < 0.2 * s:
        img = _dirt(rng, img, s)
        rec["dirt"] = True
    # Colour cast, contrast and brightness.
    gains = np.array([rng.uniform(1 - 0.15 * s, 1 + 0.15 * s) for _ in range(3)], np.float32)
    contrast = rng.uniform(1 - 0.4 * s, 1 + 0.2 * s)
    rec["contrast"] = contrast
    mean = img.mean()
    img = (img - mean) * contrast + mean * rng.uniform(1 - 0.4 * s, 1 + 0.3 * s)
    img = img * gains
    if rng.random() < 0.15 * s:  # night: dark with strong noise
        img = img * rng.uniform(0.3, 0.6)
        rec["night"] = True
    img = np.clip(img, 0, 255)
    # Optics and sensor: blur, then a lower resolution, then noise and JPEG.
    if rng.random() < 0.6 * s:
        sigma = rng.uniform(0.3, 0.9 + 0.8 * s) * max(1.0, out_w / 160)
        if max_blur is not None:
            sigma = min(sigma, max_blur * th)
        img = cv2.GaussianBlur(img, (0, 0), sigma)
        rec["blur_sigma"] = sigma
    if rng.random() < 0.15 * s:
        rec["motion_blur"] = rng.randint(3, 7)
        if max_blur is not None:
            # A line of k pixels spreads like a Gaussian of sigma k / sqrt(12).
            rec["motion_blur"] = max(1, min(rec["motion_blur"], int(max_blur * th * math.sqrt(12))))
        img = motion_blur(rng, img, rec["motion_blur"])
    if rng.random() < 0.3 * s:
        f = rec["low_res"] = rng.uniform(0.5, 0.85)
        small = cv2.resize(img, (max(4, int(out_w * f)), max(4, int(out_h * f))), interpolation=cv2.INTER_AREA)
        img = cv2.resize(small, (out_w, out_h), interpolation=cv2.INTER_LINEAR)
    if rng.random() < 0.7:
        nrng = np.random.default_rng(rng.getrandbits(32))
        rec["noise_sigma"] = rng.uniform(1, 4 + 10 * s)
        img = img + nrng.normal(0, rec["noise_sigma"], img.shape).astype(np.float32)
    out = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))
    if rng.random() < 0.7:
        buf = io.BytesIO()
        rec["jpeg_quality"] = rng.randint(int(95 - 70 * s), 95)
        out.save(buf, "JPEG", quality=rec["jpeg_quality"])
        buf.seek(0)
        out = Image.open(buf).convert("RGB")
    if out_size:
        return _thumbnail(rng, out, out_size)
    return out


def _thumbnail(rng, crop, size):
    """Shrinks a crop with one of the common resize filters, sometimes stored as JPEG again."""
    how = rng.choice([cv2.INTER_LINEAR, cv2.INTER_AREA, cv2.INTER_CUBIC])
    small = Image.fromarray(cv2.resize(np.asarray(crop), tuple(size), interpolation=how))
    if rng.random() < 0.5:
        buf = io.BytesIO()
        small.save(buf, "JPEG", quality=rng.randint(60, 95))
        buf.seek(0)
        small = Image.open(buf).convert("RGB")
    return small


def small_tight_crop(rng: random.Random, plate: Image.Image, strength: float = 1.0,
                     record: dict | None = None) -> Image.Image:
    """A tight box around the plate shrunk to a thumbnail of about 80-130 x 20-45 pixels, like
    the fixed-size crops (e.g. 94x24) that plate data sets and some detectors hand over.
    `record` receives degrade's record, measured before the shrink (crop_w, crop_h say how big)."""
    w = rng.uniform(80, 130)
    h = w / rng.uniform(2.8, 4.2)
    return degrade(rng, plate, strength, min_width=90, max_width=240, margins=(-0.02, 0.05),
                   out_size=(int(round(w)), int(round(h))), record=record)
