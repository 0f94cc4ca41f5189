"""Finds the training photos of a real-scene set that a detector file gets wrong, for the
trainer's --real-hard: a photo is hard when, at the threshold, a box overlaps no plate (a
lettered board, a display, a grille) or a plate at least --min-width pixels wide is missed.
The file lists each hard photo with its hard regions (the false boxes and the missed
plates), so that a zoom can centre on them.

  cd training/detector && /usr/bin/python3 mine_real.py --model ../../models/tavrin_anpr_d_v17_640p_fp32.dat \\
      --out ~/.cache/tavrin-anpr/training/detector/hard-640.json

Only `split=train` rows are read: the eval photos stay a measurement.
"""
import argparse
import json
import sys
from pathlib import Path

import numpy as np

from evaluate_real import FileDetector, detect_all, model_size, photo_figures, shared_folder
from real_scenes import read_train_rows

DEFAULT_THRESHOLD = 0.25
DEFAULT_MIN_WIDTH = 20.0


def hard_regions(gts: np.ndarray, boxes: np.ndarray, scores: np.ndarray, threshold: float,
                 min_width: float) -> list[list[float]]:
    """One photo's false boxes and missed plates (those at least min_width wide) at the
    threshold; an empty list for a photo the detector gets right."""
    figures = photo_figures(gts, boxes, scores, threshold)
    missed = gts[~np.asarray(figures["found"], bool) & (figures["widths"] >= min_width)]
    return [[round(float(v), 1) for v in b] for b in (*figures["false_boxes"], *missed)]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True, help="detector file (.dat, ONNX)")
    ap.add_argument("--size", type=int, choices=(320, 640), help="input size (default: from the file name)")
    ap.add_argument("--scenes", help="real-scene set (default: oi-scenes in ../shared)")
    ap.add_argument("--threshold", type=float, default=DEFAULT_THRESHOLD)
    ap.add_argument("--min-width", type=float, default=DEFAULT_MIN_WIDTH,
                    help="a missed plate narrower than this (photo pixels) does not make a photo hard")
    ap.add_argument("--out", required=True, help="the hard-photo file to write (JSON)")
    args = ap.parse_args(argv)
    scenes = Path(args.scenes) if args.scenes else shared_folder("data", "real-scenes", "oi-scenes")
    if scenes is None:
        sys.exit("mine_real: no real-scene set; pass --scenes")
    rows = read_train_rows(scenes)
    photos = [(r["path"], np.array(r["boxes"], np.float32).reshape(-1, 4)) for r in rows]
    size = model_size(Path(args.model), args.size)
    detect = FileDetector(Path(args.model), size)
    try:
        detections = detect_all(detect, photos)
    finally:
        detect.close()
    hard = {}
    for row, (gts, boxes, scores) in zip(rows, detections):
        regions = hard_regions(gts, boxes, scores, args.threshold, args.min_width)
        if regions:
            hard[row["file"]] = regions
    Path(args.out).write_text(json.dumps({"model": Path(args.model).name, "size": size,
                                          "threshold": args.threshold, "min_width": args.min_width,
                                          "photos": hard}, indent=1))
    print(f"mine_real: {len(hard)} of {len(rows)} training photos are hard "
          f"({sum(map(len, hard.values()))} regions) -> {args.out}")


if __name__ == "__main__":
    main()
