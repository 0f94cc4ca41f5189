#!/usr/bin/python3
"""Whole-set picture statistics of real and synthetic plate crops, side by side: size,
aspect, brightness, contrast, sharpness, and for blue Chinese plates where the plate and its
lettering sit in the crop (margins, height of the lettering) and the plate's colour.

    crop_statistics.py [--synthetic 600]

Each statistic is measured on what the network sees (the crop stretched to the reader's input)
and printed as the 10th, 50th and 90th percentile of a set, never per image: the real photos
(../shared/data/real-dev) are measurement data, not something to tune single images on.
"""
import argparse
import pathlib
import random
import sys

import cv2
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
from plates import degrade, render_plate, small_tight_crop  # noqa: E402
from reader import dataset  # noqa: E402
from reader.evaluate import INPUT_SIZE, real_sets  # noqa: E402


def blue_plate(hsv):
    """Mask of the saturated blue of a Chinese plate face."""
    h, s, v = hsv[..., 0], hsv[..., 1], hsv[..., 2]
    return (h >= 95) & (h <= 130) & (s >= 90) & (v >= 50)


def picture_stats(crop):
    """Statistics of one RGB crop (PIL) as the reader sees it."""
    x = (dataset.preprocess(crop, INPUT_SIZE).transpose(1, 2, 0) * 255).astype(np.uint8)
    grey = cv2.cvtColor(x, cv2.COLOR_RGB2GRAY).astype(np.float32) / 255
    lo, hi = np.percentile(grey, [5, 95])
    spread = max(hi - lo, 1e-3)
    gx, gy = cv2.Sobel(grey, cv2.CV_32F, 1, 0) / 8, cv2.Sobel(grey, cv2.CV_32F, 0, 1) / 8
    grad = np.hypot(gx, gy)
    out = {
        "width px": crop.width, "height px": crop.height, "aspect w/h": crop.width / crop.height,
        "brightness": float(grey.mean()), "contrast p95-p5": float(spread),
        # Steepest edges relative to the contrast: a blurred crop has shallow edges (at the input scale).
        "edge steepness": float(np.percentile(grad, 98) / spread),
    }
    # Where the lettering sits: rows and columns rich in vertical edges (strokes), whatever the colours.
    row_energy, col_energy = np.abs(gx).mean(1), cv2.blur(np.abs(gx), (9, 1)).mean(0)
    rows = np.where(row_energy > 0.4 * row_energy.max())[0]
    cols = np.where(col_energy > 0.3 * col_energy.max())[0]
    out.update({"lettering top %": 100 * rows[0] / grey.shape[0],
                "lettering bottom %": 100 * (grey.shape[0] - 1 - rows[-1]) / grey.shape[0],
                "lettering left %": 100 * cols[0] / grey.shape[1],
                "lettering right %": 100 * (grey.shape[1] - 1 - cols[-1]) / grey.shape[1]})
    hsv = cv2.cvtColor(x, cv2.COLOR_RGB2HSV)
    blue = blue_plate(hsv)
    if blue.mean() > 0.15:
        cols, rows = np.where(blue.mean(0) > 0.25)[0], np.where(blue.mean(1) > 0.25)[0]
        if len(cols) and len(rows):
            H, W = blue.shape
            out.update({"blue share": float(blue.mean()),
                        "margin left %": 100 * cols[0] / W, "margin right %": 100 * (W - 1 - cols[-1]) / W,
                        "margin top %": 100 * rows[0] / H, "margin bottom %": 100 * (H - 1 - rows[-1]) / H})
            face = hsv[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]
            inner = blue[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]
            out.update({"plate hue": float(np.median(face[..., 0][inner])),
                        "plate saturation": float(np.median(face[..., 1][inner])),
                        "plate value": float(np.median(face[..., 2][inner]))})
    return out


# The real sets' crops: plates at least ~80 px wide (cn-crops are 94 px thumbnails, br-scenes
# plates 200-400 px) and edges at least this steep (10th percentile of cn-crops: 0.207; br 0.267).
REAL_LIKE_WIDTH = 80
REAL_LIKE_STEEPNESS = 0.2


# Degradation caps of the real-range held-out set (evaluate.real_range_set): the plate drawn at
# least as wide as in the real crops (side views still narrow it) and blur at most 3 % of the
# plate's height. Its edge steepness is then 0.21 / 0.32 / 0.47 (cn-crops 0.21 / 0.27 / 0.33,
# br-scenes 0.27 / 0.36 / 0.43; the old held-out set 0.14 / 0.29 / 0.45; at 4 % the 10th
# percentile was 0.19).
REAL_RANGE = {"min_width": REAL_LIKE_WIDTH, "max_blur": 0.03}


def real_like(crop, record):
    """Whether a synthetic crop (with its degradation record) is as large and sharp as the real
    development crops are: the held-out set also draws smaller and blurrier ones."""
    return (record["plate_w"] >= REAL_LIKE_WIDTH
            and picture_stats(crop)["edge steepness"] >= REAL_LIKE_STEEPNESS)


def summary(name, crops):
    stats = [picture_stats(c) for c in crops]
    keys = list(dict.fromkeys(k for s in stats for k in s))
    print(f"== {name}: {len(crops)} crops (10th / 50th / 90th percentile)")
    for k in keys:
        v = np.array([s[k] for s in stats if k in s and np.isfinite(s[k])], np.float64)
        share = "" if len(v) == len(stats) else f"  [{len(v)} crops]"
        print(f"  {k:>28}: " + " / ".join(f"{q:.3g}" for q in np.percentile(v, [10, 50, 90])) + share)


def synthetic(region, n, seed, small_share, split="train", training=True, blue_only=False):
    """Crops drawn like the training stream (or like the held-out set with training=False)."""
    rng, crops = random.Random(seed), []
    while len(crops) < n:
        kw = dict(lookalike_share=dataset.LOOKALIKE_SHARE, warp_share=dataset.WARP_SHARE,
                  square_share=dataset.SQUARE_SHARE) if training else {}
        sample = render_plate(rng, region, split=split, **kw)
        if blue_only and np.subtract(*np.asarray(sample.image, np.float32).mean((0, 1))[[2, 0]]) < 60:
            continue
        if rng.random() < small_share:
            crops.append(small_tight_crop(rng, sample.image))
        else:
            crops.append(degrade(rng, sample.image))
    return crops


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--synthetic", type=int, default=600, help="synthetic crops per set")
    args = ap.parse_args()
    real = real_sets()
    if not real:
        print("real-dev photos absent: nothing to compare with")
    for name, items in real.items():
        summary(f"real {name}", [i.picture() for i in items])
    n = args.synthetic
    from reader.evaluate import real_range_set
    summary("synthetic real-range held-out set", [i.picture() for i in real_range_set(n // 60 + 1, n // 15)])
    summary("synthetic blue Chinese, training stream (small tight share)",
            synthetic("china", n, 1, dataset.SMALL_TIGHT_SHARE_CHINA, blue_only=True))
    summary("synthetic blue Chinese, small tight thumbnails only",
            synthetic("china", n, 2, 1.0, blue_only=True))
    summary("synthetic Chinese, held-out style (loose crops)", synthetic("china", n, 3, 0.0, "heldout", False))
    summary("synthetic Brazilian, training stream", synthetic("southamericabr", n, 4, dataset.SMALL_TIGHT_SHARE))


if __name__ == "__main__":
    main()
