"""Calibrates the scores of tiny boxes per input size, so that at the product's fixed
default threshold (0.25) they stop dominating the false boxes.

  cd training/detector && /usr/bin/python3 calibrate.py --weights CKPT [--out calibration.json]

Most false boxes on the synthetic scenes are tiny (half of them narrower than 2.3 % of the
picture) and weakly scored, while plates worth reading are wider. So boxes narrower than
SMALL_WIDTH of the input get their own threshold t: the one with the best F1 (plates found versus false boxes) on the synthetic validation scenes (seed 9002,
rendered like the held-out set but never used to report figures), written as the logit
offset logit(0.25) - logit(t) that export.py --calibration adds inside the graph. Wider
boxes keep 0.25: a threshold tuned on synthetic scenes for them was tried and cost real
photos a fifth of their plates (real plates score lower than synthetic ones).
"""
import argparse
import json
import math
import os
from pathlib import Path

import numpy as np
import torch
from PIL import Image

from data import load_index, stretch
from stored_net import load_net
from export import BOX_SCALE_KEYS
from model import ExportWrapper
from postprocess import iou_matrix, postprocess

CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "detector"
DEFAULT_THRESHOLD = 0.25
# Boxes narrower than this fraction of the input are calibrated apart: under 38 pixels in a
# 1280-pixel photo, too small for the reader anyway. Wider cuts gave a better synthetic F1
# but would tune away far plates of real cameras that these scenes do not show.
SMALL_WIDTH = 0.03
# Thresholds tried for them: never below the default, and not so high that they vanish.
T_MIN, T_MAX = 0.25, 0.8


def logit(p: float) -> float:
    return math.log(p / (1 - p))


def scored_boxes(wrapper, index, size, floor=0.1):
    """Per scene: (is_true per kept box in score order, scores, widths as fractions of the
    picture, number of plates). A box on an ignore region counts neither way; a plate counts once."""
    out = []
    for path, rec in index:
        image = Image.open(path).convert("RGB")
        x = torch.from_numpy(np.asarray(stretch(image, size), np.float32) / 255).permute(2, 0, 1)[None]
        with torch.no_grad():
            rows = wrapper(x)[0].numpy()
        boxes, scores = postprocess(rows, image.width, image.height, floor)
        gts = np.array(rec["boxes"], np.float32).reshape(-1, 4)
        ign = np.array(rec["ignore"], np.float32).reshape(-1, 4)
        ious, on_ignore = iou_matrix(boxes, gts), iou_matrix(boxes, ign)
        found = np.zeros(len(gts), bool)
        labels = []  # 1 found a plate, 0 false, -1 neither
        for i in range(len(boxes)):
            cand = np.where(~found & (ious[i] >= 0.5))[0] if len(gts) else []
            if len(cand):
                found[cand[np.argmax(ious[i, cand])]] = True
                labels.append(1)
            elif len(ign) and on_ignore[i].max() >= 0.3:
                labels.append(-1)
            else:
                labels.append(0)
        width = (boxes[:, 2] - boxes[:, 0]) / image.width if len(boxes) else np.zeros(0)
        out.append((np.array(labels, int), np.asarray(scores, np.float32), width, len(gts)))
    return out


def sweep(per_scene, small_width, thresholds):
    """Recall, false boxes per scene and F1 at each threshold t for boxes narrower than
    small_width (wider ones stay at the default). Boxes are matched once, at the lowest threshold; raising
    it for some boxes drops them without changing how the others matched, up to the rare
    small box that took a plate before a wider one would have."""
    plates = sum(n for *_, n in per_scene)
    rows = []
    for t in thresholds:
        def kept(s, width):
            return np.where(width < small_width, s >= t, s >= DEFAULT_THRESHOLD)
        tp = sum(int(((l == 1) & kept(s, w)).sum()) for l, s, w, _ in per_scene)
        fp = sum(int(((l == 0) & kept(s, w)).sum()) for l, s, w, _ in per_scene)
        recall = tp / max(1, plates)
        precision = tp / max(1, tp + fp)
        f1 = 2 * precision * recall / max(1e-9, precision + recall)
        rows.append((t, recall, fp / len(per_scene), f1))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", default=str(CACHE / "checkpoint.pt"))
    ap.add_argument("--weights-320", help="other weights for 320 (a 320 fine-tune)")
    ap.add_argument("--scenes", default=str(CACHE / "validation"))
    ap.add_argument("--out", default=str(Path(__file__).resolve().parent / "calibration.json"))
    ap.add_argument("--sizes", default="640,320", help="input sizes to calibrate; the other "
                    "sizes' entries of an existing --out file are kept")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    torch.set_num_threads(1)
    index = load_index(Path(args.scenes))
    if not index:
        raise SystemExit(f"no validation scenes in {args.scenes}: render them with "
                         "scenes.render_cache --seed 9002 --count 300 (see RECIPE.md)")
    nets = {640: load_net(Path(args.weights))}
    nets[320] = load_net(Path(args.weights_320)) if args.weights_320 else nets[640]
    thresholds = np.round(np.arange(T_MIN, T_MAX + 1e-9, 0.01), 2)  # first: the default
    out = Path(args.out)
    result = json.loads(out.read_text()) if out.exists() else {}
    for size in sizes:
        boxes = scored_boxes(ExportWrapper(nets[size]).eval(), index, size)
        small_width = SMALL_WIDTH
        t, recall, fps, f1 = max(sweep(boxes, small_width, thresholds), key=lambda r: r[3])
        at_default = sweep(boxes, 0.0, [DEFAULT_THRESHOLD])[0]
        offset = logit(DEFAULT_THRESHOLD) - logit(float(t))
        # the box scales are chosen by reading (box_scales.py), not here: keep them
        scales = {k: v for k, v in result.get(str(size), {}).items() if k in BOX_SCALE_KEYS}
        result[str(size)] = {"small_width": small_width, "small_threshold": float(t),
                             "small_offset": round(offset, 4), "recall": round(recall, 4),
                             "false_per_scene": round(fps, 4), **scales}
        print(f"{size}p on {len(index)} validation scenes: 0.25 for all boxes gives recall "
              f"{100 * at_default[1]:.1f} %, {at_default[2]:.3f} false boxes per scene; best F1 with "
              f"{t:.2f} for boxes under {100 * small_width:.0f} % of the width: recall "
              f"{100 * recall:.1f} %, {fps:.3f} false per scene -> offset {offset:+.3f}")
    Path(args.out).write_text(json.dumps(result, indent=2) + "\n")
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
