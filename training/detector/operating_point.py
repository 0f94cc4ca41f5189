"""Compares a candidate detector with a reference at an equal false-box rate, not only at the
default threshold: a candidate that finds more plates only because it boxes more of
everything looks better at 0.25 and no better once both make as many false boxes.

  cd training/detector && /usr/bin/python3 operating_point.py --cpp ../../build-bench/bin/detector_eval \
      --weights CKPT --calibration CAL.json [--reference ../../models] [--sizes 640]

Both run through the C++ detector once, down to a low score; the boxes kept at a higher
threshold are exactly those the detector keeps when run at it (NMS suppresses a box only by
a better-scored one). For the reference at 0.25 it prints held-out recall and false boxes
per scene and, on br-scenes, plate found and other boxes; for the candidate the same at
0.25 and at the lowest threshold where its held-out false boxes per scene are at most the
reference's, and where its other boxes per real scene are, each with the logit offset that
would move that threshold to 0.25 (the calibration's score_offset, which export.py puts in
the graph).
"""
import argparse
import csv
import math
from pathlib import Path

import numpy as np

from data import load_index
from evaluate import CACHE, LOW_CONF, REPO, CppDetector, match, real_dev_folder
from export import export_checkpoints

DEFAULT_THRESHOLD = 0.25


def counts_at(per_scene, thresholds):
    """per_scene: (boxes in score order, scores, plate boxes, ignore boxes). Returns an array
    of (plates found, false boxes) per threshold, matching the kept boxes afresh at each."""
    out = np.zeros((len(thresholds), 2), int)
    for boxes, scores, gts, ign in per_scene:
        for i, t in enumerate(thresholds):
            found, false = match(boxes[scores >= t], gts, ign)
            out[i] += (int(found.sum()), false)
    return out


def equal_false_threshold(thresholds, false_per_scene, target):
    """The lowest threshold whose false boxes per scene are at most target (thresholds rising);
    the highest one when none is."""
    for t, f in zip(thresholds, false_per_scene):
        if f <= target + 1e-9:
            return float(t)
    return float(thresholds[-1])


def logit(p: float) -> float:
    return math.log(p / (1 - p))


def collect(detect, heldout, br, size):
    """Per-scene boxes of the held-out scenes and of br-scenes (their one plate each)."""
    synthetic = []
    for path, rec in heldout:
        boxes, scores = detect(path, size, LOW_CONF)
        synthetic.append((boxes, scores, np.array(rec["boxes"], np.float32).reshape(-1, 4),
                          np.array(rec["ignore"], np.float32).reshape(-1, 4)))
    real = []
    for path, row in br:
        boxes, scores = detect(path, size, LOW_CONF)
        gt = np.array([[float(row[k]) for k in ("x1", "y1", "x2", "y2")]], np.float32)
        real.append((boxes, scores, gt, np.zeros((0, 4), np.float32)))
    return synthetic, real


def describe(name, synthetic, real, t, set_name="held-out"):
    """Prints the figures at threshold t; returns the false boxes per synthetic scene and the
    other boxes per real scene."""
    plates = sum(len(g) for _, _, g, _ in synthetic)
    (found, false), = counts_at(synthetic, [t])
    line = (f"{name} at {t:.2f}: {set_name} recall {100 * found / plates:.1f} % ({plates} plates), "
            f"false boxes per scene {false / len(synthetic):.3f}")
    other = 0.0
    if real:
        (rfound, rfalse), = counts_at(real, [t])
        other = rfalse / len(real)
        line += f"; br-scenes found {100 * rfound / len(real):.1f} %, other boxes per scene {other:.3f}"
    print(line)
    return false / len(synthetic), other


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True, help="the built detector_eval tool")
    ap.add_argument("--weights", required=True, help="the candidate checkpoint")
    ap.add_argument("--calibration", help="its calibration (calibrate.py)")
    ap.add_argument("--reference", default=str(REPO / "models"), help="models folder to compare with")
    ap.add_argument("--heldout", default=str(CACHE / "heldout"))
    ap.add_argument("--sizes", default="640")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    heldout = load_index(Path(args.heldout))
    # the synthetic set is named by its folder: the held-out set, or the validation scenes
    # when the operating point is chosen on them
    set_name = "held-out" if Path(args.heldout).name == "heldout" else Path(args.heldout).name
    real_dir = real_dev_folder()
    br = []
    if real_dir:
        br = [(real_dir / "br-scenes/images" / row["file"], row)
              for row in csv.DictReader((real_dir / "br-scenes/gt.csv").open())]
    paths = [p for p, _ in heldout] + [p for p, _ in br]
    candidate = export_checkpoints(Path(args.weights), args.calibration, "detector-op-")
    detectors = {"reference": CppDetector(Path(args.cpp), Path(args.reference)),
                 "candidate": CppDetector(Path(args.cpp), candidate)}
    # from the lowest score the detector was run down to: a cautious candidate meets the
    # reference's false-box rate below 0.25 (a positive offset)
    thresholds = np.round(np.arange(LOW_CONF, 0.951, 0.01), 2)
    for size in sizes:
        for detect in detectors.values():
            detect.run_all(paths, size, LOW_CONF)
        ref = collect(detectors["reference"], heldout, br, size)
        cand = collect(detectors["candidate"], heldout, br, size)
        print(f"-- {size}p ({args.reference} against {args.weights})")
        target, target_other = describe("reference", *ref, DEFAULT_THRESHOLD, set_name)
        describe("candidate", *cand, DEFAULT_THRESHOLD, set_name)
        points = [(f"{set_name} false-box", cand[0], target)]
        if br:
            points.append(("real other-box", cand[1], target_other))
        for what, scenes, goal in points:
            rate = counts_at(scenes, thresholds)[:, 1] / len(scenes)
            t = equal_false_threshold(thresholds, rate, goal)
            describe("candidate", *cand, t, set_name)
            print(f"  candidate at the reference's {what} rate: threshold {t:.2f}, "
                  f"score_offset {logit(DEFAULT_THRESHOLD) - logit(t):+.4f} puts it at 0.25")

if __name__ == "__main__":
    main()
