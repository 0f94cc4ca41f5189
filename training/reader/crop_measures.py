"""How large and sharp a crop is, measured on what the network sees (the crop stretched to
the reader's input): which synthetic crops count as real-like, and the degradation caps of the
real-range held-out set (evaluate.py)."""
import cv2
import numpy as np

from reader.dataset import preprocess

INPUT_SIZE = (64, 192)

# The real sets' crops: plates at least ~80 px wide (cn-crops are 94 px thumbnails, br-scenes
# plates 200-400 px) and edges at least this steep (10th percentile of cn-crops: 0.207; br 0.267).
REAL_LIKE_WIDTH = 80
REAL_LIKE_STEEPNESS = 0.2

# Degradation caps of the real-range held-out set: the plate drawn at least as wide as in the
# real crops (side views still narrow it) and blur at most 3 % of the plate's height. Its edge
# steepness is then 0.21 / 0.32 / 0.47 (10th / 50th / 90th percentile; cn-crops 0.21 / 0.27 /
# 0.33, br-scenes 0.27 / 0.36 / 0.43).
REAL_RANGE = {"min_width": REAL_LIKE_WIDTH, "max_blur": 0.03}


def edge_steepness(crop) -> float:
    """The 98th percentile of the grey gradient over the 5-95 % grey spread, at the input size:
    a blurred crop has shallow edges whatever its contrast."""
    x = (preprocess(crop, INPUT_SIZE).transpose(1, 2, 0) * 255).astype(np.uint8)
    grey = cv2.cvtColor(x, cv2.COLOR_RGB2GRAY).astype(np.float32) / 255
    lo, hi = np.percentile(grey, [5, 95])
    gx, gy = cv2.Sobel(grey, cv2.CV_32F, 1, 0) / 8, cv2.Sobel(grey, cv2.CV_32F, 0, 1) / 8
    return float(np.percentile(np.hypot(gx, gy), 98) / max(hi - lo, 1e-3))


def real_like(crop, record) -> bool:
    """Whether a synthetic crop (with its degradation record) is as large and sharp as the real
    development crops are: the held-out set also draws smaller and blurrier ones."""
    return record["plate_w"] >= REAL_LIKE_WIDTH and edge_steepness(crop) >= REAL_LIKE_STEEPNESS
