"""How a detector file finds the plates of real photos: the eval split of a real-scene set
(../shared/data/real-scenes/oi-scenes) and the real Brazilian scenes (../shared/data/real-dev/
br-scenes), one table per set, one column per score threshold.

  cd training/detector && /usr/bin/python3 evaluate_real.py                    # shipped 640 file
  /usr/bin/python3 evaluate_real.py --model ../../models/tavrin_anpr_d_v17_320p_fp32.dat
  /usr/bin/python3 evaluate_real.py --weights CHECKPOINT [--calibration CAL.json] --size 640

The model file runs through ONNX Runtime on one thread with the detector's own resize and
post-processing (the NumPy copy in postprocess.py). A plate is found when a box has IoU >= 0.5
with it (one box per plate, best scores first); a false box overlaps no plate (IoU < 0.1 with
every boxed plate); the main plate is the widest plate of a photo.
"""
import argparse
import csv
import json
import math
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

from data import stretch
from evaluate import match_boxes
from model import TOP_K
from postprocess import iou_matrix, postprocess

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
SHIPPED_THRESHOLD = 0.25   # the product's default
LOWEST = 0.05              # boxes are read once down to this score, then cut per threshold
THRESHOLDS = (0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5)
FALSE_IOU = 0.1
WIDTH_BANDS = (0, 15, 30, 60, 120)  # plate width in the photo's pixels, lower edges
# The calibration search: boxes narrower than one of these shares of the input get a lowering
# of their own, one of these, on top of the offset every box gets, searched in steps of 0.01
# from a raise of HIGHEST_OFFSET down: a file with few false boxes finds more plates with its
# scores raised. The raise keeps the default threshold's raw score above LOWEST (0.109 > 0.05).
NARROW_WIDTHS = (0.03, 0.05)
NARROW_OFFSETS = tuple(round(-0.1 * i, 1) for i in range(21))
HIGHEST_OFFSET = 1.0
LOWEST_OFFSET = -4.0

NOTE = """Small, far plates are boxed in most photos of oi-scenes, but not in all: a box on an
unboxed plate counts as false. Look at a sample of the false boxes (--false-boxes DIR
draws them) before trusting the false-box figure. br-scenes boxes one plate per scene, so
its "false" boxes include the other cars' plates."""


def oi_photos(root: Path, split: str = "eval") -> list[tuple[Path, np.ndarray]]:
    """The rows of one split of a real-scene set: (photo, plate boxes). The eval rows unless
    asked otherwise; the train rows only tell how well a network fits what it learnt from."""
    rows = []
    with (root / "labels.csv").open(newline="") as f:
        for row in csv.DictReader(f):
            if row["split"] == split:
                rows.append((root / "images" / row["file"],
                             np.array(json.loads(row["boxes"]), np.float32).reshape(-1, 4)))
    return rows


def br_photos(folder: Path) -> list[tuple[Path, np.ndarray]]:
    with (folder / "gt.csv").open(newline="") as f:
        return [(folder / "images" / row["file"],
                 np.array([[float(row[k]) for k in ("x1", "y1", "x2", "y2")]], np.float32))
                for row in csv.DictReader(f)]


def shared_folder(*parts: str) -> Path | None:
    """A folder of ../shared beside the repository or beside the worktree folder."""
    for base in (REPO.parent, REPO.parent.parent):
        if (base / "shared").joinpath(*parts).exists():
            return (base / "shared").joinpath(*parts)
    return None


def photo_figures(gts: np.ndarray, boxes: np.ndarray, scores: np.ndarray, threshold: float) -> dict:
    """One photo at one threshold: which plates were found, which is the main one, how many
    boxes overlap no plate (and those boxes)."""
    keep = scores >= threshold
    boxes = boxes[keep]
    found, _ = match_boxes(boxes, gts, np.zeros((0, 4), np.float32))
    overlap = iou_matrix(boxes, gts).max(1) if len(gts) and len(boxes) else np.zeros(len(boxes))
    widths = gts[:, 2] - gts[:, 0]
    false_boxes = boxes[overlap < FALSE_IOU]
    return {"found": found, "widths": widths,
            "main": int(np.argmax(widths)) if len(gts) else None,
            "false": len(false_boxes), "false_boxes": false_boxes}


def set_figures(detections: list[tuple[np.ndarray, np.ndarray, np.ndarray]], threshold: float) -> dict:
    """The table's column for one threshold over (plates, boxes, scores) per photo."""
    found, widths, mains, false = [], [], [], 0
    for gts, boxes, scores in detections:
        p = photo_figures(gts, boxes, scores, threshold)
        found.append(p["found"]); widths.append(p["widths"]); false += p["false"]
        if p["main"] is not None:
            mains.append(bool(p["found"][p["main"]]))
    found = np.concatenate(found) if found else np.zeros(0, bool)
    widths = np.concatenate(widths) if widths else np.zeros(0)

    def share(mask):
        return (float(found[mask].mean()) if mask.any() else None, int(mask.sum()))

    bands = list(WIDTH_BANDS) + [np.inf]
    return {"threshold": threshold, "photos": len(detections),
            "main": (float(np.mean(mains)) if mains else None, len(mains)),
            "all": share(np.ones(len(found), bool)),
            ">=30px": share(widths >= 30), ">=60px": share(widths >= 60),
            "false_per_photo": false / max(1, len(detections)),
            "by_width": {f"{lo}-{hi}px" if hi < np.inf else f">={lo}px": share((widths >= lo) & (widths < hi))
                         for lo, hi in zip(bands, bands[1:])}}


def threshold_for_false_goal(detections, goal: float) -> float | None:
    """The lowest threshold (in steps of 0.01) with no more than `goal` false boxes per photo."""
    for t in np.arange(LOWEST, 0.96, 0.01):
        if set_figures(detections, float(t))["false_per_photo"] <= goal:
            return round(float(t), 2)
    return None


def offset_to_default(threshold: float) -> float:
    """The logit offset that moves scores at `threshold` to the product's default threshold
    (what export.py --calibration adds in the graph as score_offset)."""
    return math.log(SHIPPED_THRESHOLD / (1 - SHIPPED_THRESHOLD)) - math.log(threshold / (1 - threshold))


def with_offsets(detections, widths, score_offset: float, small_offset: float = 0.0,
                 small_width: float = 0.0):
    """The detections as a file with this calibration added would score them: every box's
    logit moved by score_offset, boxes narrower than small_width of the photo (so of the
    input, which the photo is stretched to) once more by small_offset, as export.py does."""
    out = []
    for (gts, boxes, scores), width in zip(detections, widths):
        narrow = (boxes[:, 2] - boxes[:, 0]) < small_width * width
        p = np.clip(scores.astype(np.float64), 1e-7, 1 - 1e-7)
        logits = np.log(p) - np.log1p(-p) + score_offset + np.where(narrow, small_offset, 0.0)
        out.append((gts, boxes, (1 / (1 + np.exp(-logits))).astype(np.float32)))
    return out


def pick_offsets(first, first_widths, false_goal: float, second=None, second_widths=None,
                 floor: float = 0.0) -> dict | None:
    """The calibration to add to a file: among the points with at most `false_goal` false
    boxes per photo on the first set at the default threshold and at least `floor` of the
    second set's main plates found there, the one with the most main plates found on the
    first set (then the most plates, then the fewest false boxes). For each narrow width and
    narrow offset the search takes the highest offset of every box (from a raise of
    HIGHEST_OFFSET down) that meets the false-box goal: lowering further only loses plates.
    None when no point meets both."""
    best, best_key = None, None
    for small_width in NARROW_WIDTHS:
        for small_offset in NARROW_OFFSETS:
            offset = HIGHEST_OFFSET
            while True:
                c = set_figures(with_offsets(first, first_widths, offset, small_offset, small_width),
                                SHIPPED_THRESHOLD)
                if c["false_per_photo"] <= false_goal or offset <= LOWEST_OFFSET:
                    break
                offset = round(offset - 0.01, 2)
            if c["false_per_photo"] > false_goal:
                continue
            other = None
            if second is not None:
                other = set_figures(with_offsets(second, second_widths, offset, small_offset, small_width),
                                    SHIPPED_THRESHOLD)
                if (other["main"][0] or 0.0) < floor:
                    continue
            key = (c["main"][0] or 0.0, c["all"][0] or 0.0, -c["false_per_photo"])
            if best_key is None or key > best_key:
                best_key = key
                best = {"score_offset": offset, "small_offset": small_offset, "small_width": small_width,
                        "first": c, "second": other}
    return best


def table(name: str, columns: list[dict]) -> str:
    def pct(cell):
        value, n = cell
        return "-" if value is None else f"{100 * value:.1f} %"

    heads = [f"{c['threshold']:g}" + ("*" if c["threshold"] == SHIPPED_THRESHOLD else "") for c in columns]
    first = columns[0]
    rows = [(f"main (widest) plate found ({first['main'][1]} photos)", [pct(c["main"]) for c in columns]),
            (f"all plates ({first['all'][1]})", [pct(c["all"]) for c in columns]),
            (f"plates >= 30 px wide ({first['>=30px'][1]})", [pct(c[">=30px"]) for c in columns]),
            (f"plates >= 60 px wide ({first['>=60px'][1]})", [pct(c[">=60px"]) for c in columns]),
            ("false boxes per photo", [f"{c['false_per_photo']:.2f}" for c in columns])]
    rows += [(f"  recall, plates {band} ({cell[1]})", [pct(c["by_width"][band]) for c in columns])
             for band, cell in first["by_width"].items()]
    label_w = max(len(r[0]) for r in rows)
    out = [f"{name}: {first['photos']} photos; threshold (* = the product's default)",
           f"| {'figure'.ljust(label_w)} | " + " | ".join(h.rjust(7) for h in heads) + " |"]
    out += [f"| {label.ljust(label_w)} | " + " | ".join(v.rjust(7) for v in values) + " |"
            for label, values in rows]
    return "\n".join(out)


class FileDetector:
    """One detector file through ONNX Runtime (ort_check.cpp --serve, one thread), with the
    detector's resize and post-processing."""

    def __init__(self, model: Path, size: int):
        from export import ort_check_tool
        tool = ort_check_tool()
        if tool is None:
            raise SystemExit("ONNX Runtime is not cached: run scripts/fetch-onnxruntime.sh")
        self.size = size
        self.proc = subprocess.Popen([str(tool), str(model), str(size), "--serve"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def __call__(self, image: Image.Image):
        x = np.asarray(stretch(image, self.size), dtype=np.float32) / np.float32(255)
        self.proc.stdin.write(np.ascontiguousarray(x.transpose(2, 0, 1)).tobytes())
        self.proc.stdin.flush()
        raw = self.proc.stdout.read(TOP_K * 5 * 4)
        if len(raw) != TOP_K * 5 * 4:
            raise SystemExit(f"ONNX Runtime stopped (exit {self.proc.poll()})")
        rows = np.frombuffer(raw, np.float32).reshape(TOP_K, 5)
        return postprocess(rows, image.width, image.height, LOWEST)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def detect_all(detect, photos) -> list[tuple[np.ndarray, np.ndarray, np.ndarray]]:
    out = []
    for path, gts in photos:
        boxes, scores = detect(Image.open(path).convert("RGB"))
        out.append((gts, boxes, scores))
    return out


def draw_false_boxes(photos, detections, threshold: float, folder: Path, limit: int = 40):
    """The photos with false boxes at the threshold, plates green and false boxes red."""
    from PIL import ImageDraw
    folder.mkdir(parents=True, exist_ok=True)
    n = 0
    for (path, _), (gts, boxes, scores) in zip(photos, detections):
        boxes = boxes[scores >= threshold]
        overlap = iou_matrix(boxes, gts).max(1) if len(gts) and len(boxes) else np.zeros(len(boxes))
        false = boxes[overlap < FALSE_IOU]
        if not len(false) or n >= limit:
            continue
        image = Image.open(path).convert("RGB")
        pen = ImageDraw.Draw(image)
        for b in gts:
            pen.rectangle([float(v) for v in b], outline=(0, 255, 0), width=2)
        for b in false:
            pen.rectangle([float(v) for v in b], outline=(255, 0, 0), width=2)
        image.save(folder / f"{path.stem}.png")
        n += 1
    print(f"{n} photos with false boxes at {threshold:g} drawn into {folder}")


def photo_widths(photos) -> list[int]:
    return [Image.open(path).width for path, _ in photos]


def report_picked(measured, false_goal: float, floor: float) -> dict | None:
    """Prints (and returns) pick_offsets' point over the measured sets."""
    (first, first_widths), second = measured[0], (measured[1] if len(measured) > 1 else (None, None))
    picked = pick_offsets(first, first_widths, false_goal, second[0], second[1], floor)
    if picked is None:
        print(f"no calibration gives at most {false_goal} false boxes per photo with {floor:.1%} "
              "of the second set's plates found")
        return None
    c, o = picked["first"], picked["second"]
    print(f"picked: score offset {picked['score_offset']:+.2f}, boxes under {picked['small_width']:g} "
          f"of the input {picked['small_offset']:+.1f} more (add them to the file's): main plate "
          f"{100 * c['main'][0]:.1f} %, all {100 * c['all'][0]:.1f} %, >= 30 px {100 * c['>=30px'][0]:.1f} %, "
          f">= 60 px {100 * c['>=60px'][0]:.1f} %, false boxes {c['false_per_photo']:.3f} per photo"
          + (f"; second set: plate found {100 * o['main'][0]:.1f} %, other boxes "
             f"{o['false_per_photo']:.2f} per photo" if o else ""))
    return picked


def model_size(model: Path, size: int | None) -> int:
    if size:
        return size
    for s in (320, 640):
        if f"_{s}p" in model.name:
            return s
    raise SystemExit(f"{model.name}: say its input size with --size")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=NOTE,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", default=str(REPO / "models/tavrin_anpr_d_v17_640p_fp32.dat"),
                    help="a detector file (ONNX, rows [cx, cy, w, h, score])")
    ap.add_argument("--weights", help="a checkpoint to export and measure instead of --model")
    ap.add_argument("--calibration", help="score calibration for --weights (calibrate.py's file)")
    ap.add_argument("--size", type=int, choices=(320, 640),
                    help="input size (default: from the file name; 640 with --weights)")
    ap.add_argument("--oi-scenes", help="real-scene set whose --split photos are measured "
                    "(default ../shared/data/real-scenes/oi-scenes)")
    ap.add_argument("--split", choices=("eval", "train"), default="eval",
                    help="which oi-scenes photos to measure: eval (the figures) or train (how well "
                    "the network fits the photos it learnt from)")
    ap.add_argument("--br-scenes", help="real Brazilian scenes (default ../shared/data/real-dev/br-scenes)")
    ap.add_argument("--thresholds", default=",".join(map(str, THRESHOLDS)))
    ap.add_argument("--json", help="write the figures here too")
    ap.add_argument("--false-goal", type=float, metavar="F",
                    help="find the lowest threshold with at most F false boxes per photo on the first "
                    "set, and the score offset (add it to the file's) that puts it at the default")
    ap.add_argument("--pick-offsets", type=float, metavar="F",
                    help="search the calibration to add to the file (a score offset for every box "
                    "and one more for narrow boxes) with the most main plates found on the first "
                    "set at the default threshold, at most F false boxes per photo there, and "
                    "--br-floor of the second set's plates found")
    ap.add_argument("--br-floor", type=float, default=0.0, metavar="SHARE",
                    help="with --pick-offsets: the least share of the second set's main plates "
                    "found (e.g. 0.973 for 111 of br-scenes' 114)")
    ap.add_argument("--false-boxes", metavar="DIR", help="draw the photos with false boxes at the "
                    "product's threshold into DIR, to look at")
    args = ap.parse_args(argv)
    thresholds = [float(t) for t in args.thresholds.split(",")]
    if min(thresholds) < LOWEST:
        raise SystemExit(f"thresholds start at {LOWEST}")

    tmp = None
    if args.weights:
        from export import export_onnx, load_calibration
        from stored_net import load_net
        size = args.size or 640
        tmp = tempfile.TemporaryDirectory(prefix="detector-real-")
        model = Path(tmp.name) / f"candidate_{size}p.dat"
        export_onnx(load_net(Path(args.weights)), size, model, load_calibration(args.calibration)[size])
    else:
        model = Path(args.model)
        size = model_size(model, args.size)
    if not model.is_file():
        raise SystemExit(f"{model}: no such detector file")
    sets = []
    oi = Path(args.oi_scenes) if args.oi_scenes else shared_folder("data", "real-scenes", "oi-scenes")
    br = Path(args.br_scenes) if args.br_scenes else shared_folder("data", "real-dev", "br-scenes")
    if oi and (oi / "labels.csv").exists():
        sets.append((f"{oi.name} {args.split} split", oi_photos(oi, args.split)))
    else:
        print("oi-scenes: not found, skipped")
    if br and (br / "gt.csv").exists():
        sets.append((br.name, br_photos(br)))
    else:
        print("br-scenes: not found, skipped")
    if not sets:
        raise SystemExit("no real set to measure on")

    detect = FileDetector(model, size)
    print(f"{args.weights or model} at {size}x{size}, ONNX Runtime, one thread")
    report = {}
    measured = []
    try:
        for name, photos in sets:
            detections = detect_all(detect, photos)
            measured.append((detections, photo_widths(photos)))
            if args.false_goal is not None and not report:
                t = threshold_for_false_goal(detections, args.false_goal)
                if t is None:
                    print(f"no threshold gives at most {args.false_goal} false boxes per photo")
                else:
                    print(f"at most {args.false_goal} false boxes per photo from threshold {t:g}: "
                          f"score offset {offset_to_default(t):+.4f} puts it at {SHIPPED_THRESHOLD}")
                    thresholds = sorted(set(thresholds) | {t})
            columns = [set_figures(detections, t) for t in thresholds]
            print(table(name, columns) + "\n")
            report[name] = columns
            if args.false_boxes:
                draw_false_boxes(photos, detections, SHIPPED_THRESHOLD, Path(args.false_boxes) / name)
        if args.pick_offsets is not None:
            report["picked offsets"] = report_picked(measured, args.pick_offsets, args.br_floor)
    finally:
        detect.close()
        if tmp:
            tmp.cleanup()
    if args.json:
        Path(args.json).write_text(json.dumps(report, indent=1))
    return report


if __name__ == "__main__":
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    main()
