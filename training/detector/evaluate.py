"""Measures the plate detector: recall and false boxes per scene on the synthetic held-out
scenes, plate found on the real Brazilian scenes (evaluation only, skipped when the
folder is absent), at 320 and 640 input.

  cd training/detector && /usr/bin/python3 evaluate.py               # the shipped models
  /usr/bin/python3 evaluate.py --weights ~/.cache/tavrin-anpr/training/detector/checkpoint.pt

Models run either through the C++ detector (--cpp, the project's `detector_eval` tool,
the same pre- and post-processing the product uses) or through ONNX Runtime on one
thread (ort_check.cpp) with the same Pillow resize and a NumPy copy of the C++
post-processing (the default); --weights first exports a checkpoint to a temporary folder.
"""
import argparse
import csv
import json
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import torch
from PIL import Image

from data import MIN_PLATE_PX, load_index, stretch
from export import export_checkpoints, ort_check_tool
from model import TOP_K
from postprocess import iou_matrix, postprocess

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "detector"
# real plates' scores are read from all candidates down to this score
LOW_CONF = 0.05
# Plates narrower than this share of the picture are under 32 pixels of a 1280-pixel photo:
# too small to read, and often not findable even for a person. Recall on the wider ones is
# printed beside the whole-set figure, never instead of it.
FAIR_WIDTH = 0.025


def real_dev_folder() -> Path | None:
    """../shared/data/real-dev beside the repository (or beside the worktree folder)."""
    env = os.environ.get("TAVRIN_REAL_DEV")
    candidates = [Path(env)] if env else []
    candidates += [REPO.parent / "shared/data/real-dev", REPO.parent.parent / "shared/data/real-dev"]
    return next((c for c in candidates if (c / "br-scenes/gt.csv").exists()), None)


class OrtDetector:
    """The model files through ONNX Runtime (one thread), one server process per size."""

    def __init__(self, models: Path):
        tool = ort_check_tool()
        if tool is None:
            raise SystemExit("ONNX Runtime is not cached: run scripts/fetch-onnxruntime.sh")
        self.procs = {}
        for size in (320, 640):
            model = models / f"tavrin_anpr_d_v17_{size}p_fp32.dat"
            self.procs[size] = subprocess.Popen([str(tool), str(model), str(size), "--serve"],
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def __call__(self, image: Image.Image, size: int, conf: float):
        x = np.asarray(stretch(image, size), dtype=np.float32) / np.float32(255)
        proc = self.procs[size]
        proc.stdin.write(np.ascontiguousarray(x.transpose(2, 0, 1)).tobytes())
        proc.stdin.flush()
        rows = np.frombuffer(proc.stdout.read(TOP_K * 5 * 4), np.float32).reshape(TOP_K, 5)
        return postprocess(rows, image.width, image.height, conf)


class CppDetector:
    """Runs the project's detector_eval tool (bench/recognition) once per size over all
    pictures: the C++ detector's own resize and post-processing around a one-thread ONNX
    Runtime session (the same rows as the detector's own session, whose worker threads
    would spread over every core whatever the process's affinity)."""

    def __init__(self, tool: Path, models: Path):
        self.tool, self.models = tool, models
        self.cache = {}

    def model(self, size):
        return self.models / f"tavrin_anpr_d_v17_{size}p_fp32.dat"

    def run_all(self, paths, size, conf):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as listing:
            listing.write("".join(f"{p}\n" for p in paths))
            listing.flush()
            out = subprocess.run([str(self.tool), str(self.model(size)), str(size), str(conf),
                                  "--one-thread", "@" + listing.name], capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(f"detector_eval failed ({out.returncode}): {out.stderr.strip()[-500:]}")
        for line in out.stdout.splitlines():
            rec = json.loads(line)
            boxes = np.array([d["bbox"] for d in rec["detections"]], np.float32).reshape(-1, 4)
            scores = np.array([d["score"] for d in rec["detections"]], np.float32)
            self.cache[(rec["file"], size, conf)] = (boxes, scores)

    def __call__(self, path, size, conf):
        return self.cache[(str(path), size, conf)]

    def timing(self, picture: Path, size: int, runs: int = 100):
        """Median milliseconds of whole detections of one picture, one thread pinned to one core."""
        core = str(max(os.sched_getaffinity(0)))
        out = subprocess.run(["taskset", "-c", core, str(self.tool), str(self.model(size)),
                              str(size), "0.25", "--time", str(runs), "--one-thread", str(picture)],
                             check=True, capture_output=True, text=True)
        return json.loads(out.stdout.splitlines()[0])["timing"]


def match_boxes(dets: np.ndarray, gts: np.ndarray, ignore: np.ndarray, thr=0.5):
    """Greedy one-to-one matching in score order (dets are sorted). Returns (found gt flags,
    false flags per box); a box on an ignore region is neither found nor false, and a second
    box on a plate already found is false."""
    found = np.zeros(len(gts), bool)
    false = np.zeros(len(dets), bool)
    ious = iou_matrix(dets, gts)
    ign = iou_matrix(dets, ignore)
    for i in range(len(dets)):
        cand = np.where(~found & (ious[i] >= thr))[0] if len(gts) else []
        if len(cand):
            found[cand[np.argmax(ious[i, cand])]] = True
        elif not (len(ignore) and ign[i].max() >= 0.3):
            false[i] = True
    return found, false


def match(dets: np.ndarray, gts: np.ndarray, ignore: np.ndarray, thr=0.5):
    """match_boxes with the number of false boxes instead of their flags."""
    found, false = match_boxes(dets, gts, ignore, thr)
    return found, int(false.sum())


def eval_synthetic(detect, folder: Path, sizes, conf, use_paths=False):
    index = load_index(folder)
    if not index:
        print(f"synthetic held-out: no scenes in {folder}")
        return {}
    results = {}
    for size in sizes:
        found = total = false = 0
        small_found = small_total = 0
        fair_found = fair_total = 0
        bands = np.array([0.0, 0.03, 0.1, 10.0])  # plate width as a fraction of the picture's
        band_found, band_total = np.zeros(3), np.zeros(3)
        for path, rec in index:
            image = Image.open(path).convert("RGB")
            boxes, _ = detect(path if use_paths else image, size, conf)
            gts = np.array(rec["boxes"], np.float32).reshape(-1, 4)
            ign = np.array(rec["ignore"], np.float32).reshape(-1, 4)
            f, n_false = match(boxes, gts, ign)
            found += f.sum(); total += len(gts); false += n_false
            # plates too narrow to resolve at this input size, reported apart
            narrow = (gts[:, 2] - gts[:, 0]) * size / image.width < MIN_PLATE_PX
            small_found += f[narrow].sum(); small_total += narrow.sum()
            # the fair measure: plates wide enough to read (a 32-pixel plate in a 1280 photo)
            fair = (gts[:, 2] - gts[:, 0]) / image.width >= FAIR_WIDTH
            fair_found += f[fair].sum(); fair_total += fair.sum()
            band = np.digitize((gts[:, 2] - gts[:, 0]) / image.width, bands) - 1
            np.add.at(band_total, band, 1); np.add.at(band_found, band, f)
        big_total = total - small_total
        r = {"scenes": len(index), "plates": int(total), "recall": found / max(1, total),
             "recall_resolvable": (found - small_found) / max(1, big_total),
             "narrow_plates": int(small_total),
             "recall_fair": fair_found / max(1, fair_total), "fair_plates": int(fair_total),
             "false_per_scene": false / len(index)}
        results[size] = r
        print(f"synthetic held-out {size}p: {len(index)} scenes, {total} plates: recall "
              f"{100 * r['recall']:.1f} % (plates >= {MIN_PLATE_PX:.0f} px at input: "
              f"{100 * r['recall_resolvable']:.1f} %, {small_total} narrower), "
              f"false boxes per scene {r['false_per_scene']:.3f} at threshold {conf}")
        print(f"  recall on plates >= {100 * FAIR_WIDTH:.1f} % of the picture width: "
              f"{100 * r['recall_fair']:.1f} % ({fair_total} plates; beside, not instead of, "
              f"the whole-set {100 * r['recall']:.1f} %)")
        r["recall_by_width"] = (band_found / np.maximum(1, band_total)).tolist()
        print(f"  recall by plate width: < 3 % of the picture {100 * r['recall_by_width'][0]:.1f} % "
              f"({int(band_total[0])}), 3-10 % {100 * r['recall_by_width'][1]:.1f} % ({int(band_total[1])}), "
              f">= 10 % {100 * r['recall_by_width'][2]:.1f} % ({int(band_total[2])})")
    return results


def eval_br(detect, folder: Path, sizes, conf, use_paths=False):
    rows = list(csv.DictReader((folder / "gt.csv").open()))
    results = {}
    for size in sizes:
        found = false = 0
        best = []
        for row in rows:
            path = folder / "images" / row["file"]
            image = Image.open(path).convert("RGB")
            boxes, _ = detect(path if use_paths else image, size, conf)
            gt = np.array([[float(row[k]) for k in ("x1", "y1", "x2", "y2")]], np.float32)
            f, n_false = match(boxes, gt, np.zeros((0, 4), np.float32))
            found += int(f[0]); false += n_false
            # how the plate scores: the best box on it among all candidates down to LOW_CONF
            low, low_scores = detect(path if use_paths else image, size, LOW_CONF)
            on_plate = iou_matrix(low, gt)[:, 0] >= 0.5 if len(low) else np.zeros(0, bool)
            best.append(float(low_scores[on_plate].max()) if on_plate.any() else 0.0)
        r = {"scenes": len(rows), "found": found / len(rows), "false_per_scene": false / len(rows)}
        best = np.array(best)
        r["best_score_quantiles"] = np.quantile(best, [0.1, 0.25, 0.5]).tolist()
        r["found_at_0.1"] = float((best >= 0.1).mean())
        results[size] = r
        print(f"br-scenes {size}p: plate found (IoU >= 0.5) in {100 * r['found']:.1f} % of "
              f"{len(rows)} scenes, other boxes per scene {r['false_per_scene']:.3f} "
              f"(these scenes show other cars whose plates are not in the ground truth)")
        q10, q25, q50 = r["best_score_quantiles"]
        print(f"  score of the best box on the plate: tenth percentile {q10:.2f}, lower quartile "
              f"{q25:.2f}, median {q50:.2f}; plate found at threshold 0.1: {100 * r['found_at_0.1']:.1f} %")
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", help="a checkpoint or weights file instead of models/")
    ap.add_argument("--weights-320", help="other weights for the 320 file (default: --weights)")
    ap.add_argument("--calibration", help="score calibration per size from calibrate.py (with --weights)")
    ap.add_argument("--cpp", help="path of the built detector_eval tool (C++ detector), "
                    "e.g. build/bench/recognition/detector_eval")
    ap.add_argument("--models", default=str(REPO / "models"))
    ap.add_argument("--heldout", default=str(CACHE / "heldout"))
    ap.add_argument("--sizes", default="640,320")
    ap.add_argument("--conf", type=float, default=0.25)
    args = ap.parse_args()
    torch.set_num_threads(1)
    sizes = [int(s) for s in args.sizes.split(",")]

    models = Path(args.models)
    if args.weights:
        models = export_checkpoints(Path(args.weights), args.calibration, "detector-eval-",
                                    Path(args.weights_320) if args.weights_320 else None)
    if args.cpp:
        detect = CppDetector(Path(args.cpp), models)
        print(f"models: {models} through the C++ detector ({args.cpp})")
    else:
        detect = OrtDetector(models)
        print(f"models: {args.weights or models} through ONNX Runtime, one thread, with the "
              "detector's resize and post-processing in Python")
    use_paths = bool(args.cpp)

    heldout = Path(args.heldout)
    real = real_dev_folder()
    if args.cpp:
        paths = [p for p, _ in load_index(heldout)]
        if real:
            paths += sorted((real / "br-scenes/images").glob("*.jpg"))
        for size in sizes:
            detect.run_all(paths, size, args.conf)
            if real:
                detect.run_all(sorted((real / "br-scenes/images").glob("*.jpg")), size, LOW_CONF)
    if args.cpp:
        sample = REPO / "samples/scene-01.jpg"
        for size in sizes:
            t = detect.timing(sample, size)
            print(f"speed {size}p, one core, C++ detector on {sample.name} ({t['width']}x{t['height']}): "
                  f"{t['total_ms']:.2f} ms per picture (resize and tensor {t['preprocess_ms']:.2f}, "
                  f"model {t['model_ms']:.2f}, post-processing {t['postprocess_ms']:.2f}; "
                  f"median of {t['runs']}; fastest: whole {t['fastest_total_ms']:.2f}, resize and "
                  f"tensor {t['fastest_preprocess_ms']:.2f}, model {t['fastest_model_ms']:.2f})")
    eval_synthetic(detect, heldout, sizes, args.conf, use_paths)
    if real is None:
        print("br-scenes: real-dev folder not found, skipped")
    else:
        eval_br(detect, real / "br-scenes", sizes, args.conf, use_paths)


if __name__ == "__main__":
    main()
