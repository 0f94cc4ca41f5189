"""Where the detector's synthetic misses and false boxes come from, and how the real
Brazilian plates differ from the synthetic plates it scores high (whole-set statistics only).

  cd training/detector && /usr/bin/python3 miss_analysis.py --cpp ../../build-bench/bin/detector_eval \
      [--weights CKPT --calibration CAL.json] [--scenes FOLDER ...] [--sheets OUT]

For each scene folder (default: the held-out set) and input size it prints recall by plate
width in input pixels, box aspect, closeness to the picture edge, overlap with other plates
or ignore regions, the plate's script and, for scenes rendered with drawing notes, view
angle, steep view, exposure, wear, surround, finish, hidden share and condition strength;
why each miss was missed (a box on it scored under the threshold, a box beside it, or
nothing); and what the false boxes are (a second box on a plate, an ignore region's edge,
or background) with their widths and scores. --sheets writes contact sheets of the misses
and false boxes (synthetic scenes only) to look at. The real scenes are summarised as
whole-set distributions beside the synthetic plates scored 0.5 or more.
"""
import argparse
import csv
import json
import unicodedata
from collections import defaultdict
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw

from data import load_index
from evaluate import CACHE, LOW_CONF, CppDetector, match_boxes, real_dev_folder
from export import export_checkpoints
from postprocess import iou_matrix

CONF = 0.25
# plate width in input pixels
WIDTH_BINS = [8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256]
WIDTH_LABELS = ["< 8 px", "8-12", "12-16", "16-24", "24-32", "32-48", "48-64", "64-96", "96-128",
                "128-192", "192-256", ">= 256"]


def script_of(text: str) -> str:
    """The plate's script by its first non-ASCII letter: Latin, Hangul, CJK or Kana."""
    for ch in text:
        if ord(ch) > 127:
            name = unicodedata.name(ch, "")
            if "HANGUL" in name:
                return "hangul"
            if "HIRAGANA" in name or "KATAKANA" in name:
                return "kana"
            return "cjk"
    return "latin"


def why_missed(gt, low_boxes, low_scores) -> str:
    """A missed plate: 'low score' when a box on it (IoU >= 0.5) scored under the threshold,
    'box off' when the nearest box overlaps it by IoU 0.2-0.5, else 'nothing'."""
    if not len(low_boxes):
        return "nothing"
    ious = iou_matrix(low_boxes, gt[None])[:, 0]
    if (ious >= 0.5).any():
        return "low score"
    return "box off" if ious.max() >= 0.2 else "nothing"


def what_false(box, gts, ignore, found=None, layout=None) -> str:
    """A false box: on a labelled plate when it overlaps one (IoU 0.1 or more, or holds its
    centre): 'plate: second box' when the plate was found by another box, 'plate: part'
    when the box covers under half of a missed plate's area, else 'plate: box off';
    'by an ignore region' when it touches one; then, for scenes with a layout, what was
    drawn on top at the box's centre: 'text: KIND' on a distractor, 'vehicle part' on a
    vehicle away from its plate, 'plate mount' on the board around a plate on its own;
    else 'background'."""
    if len(gts):
        ious = iou_matrix(box[None], gts)[0]
        cx, cy = (gts[:, 0] + gts[:, 2]) / 2, (gts[:, 1] + gts[:, 3]) / 2
        inside = (box[0] <= cx) & (cx <= box[2]) & (box[1] <= cy) & (cy <= box[3])
        on = (ious >= 0.1) | inside
        if on.any():
            k = int(np.argmax(np.where(on, ious + inside, -1.0)))
            if found is not None and found[k]:
                return "plate: second box"
            g = gts[k]
            part = (box[2] - box[0]) * (box[3] - box[1]) < 0.5 * (g[2] - g[0]) * (g[3] - g[1])
            return "plate: part" if part else "plate: box off"
    if len(ignore) and iou_matrix(box[None], ignore)[0].max() > 0.0:
        return "by an ignore region"
    x, y = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    for part in reversed(layout or []):  # the last drawn is on top
        x1, y1, x2, y2 = part["box"]
        if x1 <= x <= x2 and y1 <= y <= y2:
            kind = part["kind"]
            return "vehicle part" if kind == "vehicle" else kind if kind == "plate mount" else f"text: {kind}"
    return "background"


def layouts(index) -> dict:
    """Each scene's layout by path: from its label, or the shard's layout.jsonl
    (scenes.scene_layout) for shards rendered before labels carried it."""
    out = {path: rec["layout"] for path, rec in index if "layout" in rec}
    for shard in {path.parent for path, rec in index if "layout" not in rec}:
        if (shard / "layout.jsonl").exists():
            for line in (shard / "layout.jsonl").open():
                row = json.loads(line)
                out[shard / row["file"]] = row["layout"]
    return out


def plate_rows(index, detect, size):
    """One row per labelled plate (features and outcome) and one per false box."""
    plates, falses = [], []
    drawn_where = layouts(index)
    for path, rec in index:
        W, H = rec["size"]
        gts = np.array(rec["boxes"], np.float32).reshape(-1, 4)
        ign = np.array(rec["ignore"], np.float32).reshape(-1, 4)
        boxes, scores = detect(path, size, CONF)
        low, low_scores = detect(path, size, LOW_CONF)
        found, false = match_boxes(boxes, gts, ign)
        drawn = rec.get("drawn") or [{}] * len(gts)
        others = np.concatenate([gts, ign]) if len(ign) else gts
        for i, g in enumerate(gts):
            w, h = g[2] - g[0], g[3] - g[1]
            rest = np.delete(others, i, axis=0)
            touching = bool(len(rest)) and bool((iou_matrix(g[None], rest)[0] > 0).any())
            on = iou_matrix(low, g[None])[:, 0] >= 0.5 if len(low) else np.zeros(0, bool)
            plates.append({
                "path": path, "box": g, "found": bool(found[i]),
                "fit": float(iou_matrix(boxes, g[None])[:, 0].max()) if len(boxes) else 0.0,
                "why": "found" if found[i] else why_missed(g, low, low_scores),
                "best": float(low_scores[on].max()) if on.any() else 0.0,
                "width_px": w / W * size, "aspect": w / max(h, 1e-3),
                "edge": min(g[0], g[1], W - g[2], H - g[3]) / min(W, H),
                "touching": touching, "script": script_of(rec["texts"][i]), **drawn[i]})
        for b, s in zip(boxes[false], scores[false]):
            falses.append({"path": path, "box": b, "score": float(s),
                           "what": what_false(b, gts, ign, found, drawn_where.get(path)),
                           "width_frac": (b[2] - b[0]) / W})
    return plates, falses


def table(plates, key, bins=None, labels=None):
    """Recall per value (or bin) of one feature, with the count and the misses' causes."""
    groups = defaultdict(list)
    for p in plates:
        if key not in p:
            continue
        v = p[key]
        if bins is not None:
            i = int(np.digitize(v, bins))
            v = labels[i] if labels else i
        groups[v].append(p)
    if not groups:
        return
    print(f"  by {key}:")
    order = labels if labels else sorted(groups, key=str)
    for v in order:
        g = groups.get(v)
        if not g:
            continue
        causes = defaultdict(int)
        for p in g:
            causes[p["why"]] += 1
        missed = ", ".join(f"{c} {n}" for c, n in sorted(causes.items()) if c != "found")
        print(f"    {str(v):>14}: {100 * np.mean([p['found'] for p in g]):5.1f} % of {len(g):4d}"
              + (f"   (missed: {missed})" if missed else ""))


FIT_BINS = [16, 32]
FIT_LABELS = ["< 16 px", "16-32 px", ">= 32 px"]


def box_fit(plates) -> dict[str, tuple[float, float, int]]:
    """How well the kept boxes sit on the plates they touch, by plate width: (median IoU,
    share at IoU 0.5 or more, count) over the plates with a kept box at IoU 0.2 or more.
    A finer measure of localisation than the found/missed count."""
    groups = defaultdict(list)
    for p in plates:
        if p["fit"] >= 0.2:
            groups[FIT_LABELS[int(np.digitize(p["width_px"], FIT_BINS))]].append(p["fit"])
    return {k: (float(np.median(groups[k])), float(np.mean(np.array(groups[k]) >= 0.5)), len(groups[k]))
            for k in FIT_LABELS if groups[k]}


def report(plates, falses, scenes: int, size: int, name: str):
    found = np.mean([p["found"] for p in plates])
    print(f"\n== {name} at {size}: {scenes} scenes, {len(plates)} plates, recall {100 * found:.1f} %, "
          f"false boxes {len(falses) / scenes:.3f} per scene")
    causes = defaultdict(int)
    for p in plates:
        causes[p["why"]] += 1
    print("  misses: " + ", ".join(f"{c} {n}" for c, n in sorted(causes.items()) if c != "found"))
    fits = box_fit(plates).items()
    print("  box fit (kept boxes at IoU >= 0.2 with a plate): " + ", ".join(
        f"{k} median IoU {m:.3f}, {100 * ok:.1f} % at 0.5 of {n}" for k, (m, ok, n) in fits))
    table(plates, "width_px", WIDTH_BINS, WIDTH_LABELS)
    table(plates, "aspect", [1.5, 2.5, 3.5, 4.5], ["< 1.5", "1.5-2.5", "2.5-3.5", "3.5-4.5", ">= 4.5"])
    table(plates, "edge", [0.02, 0.05, 0.1], ["< 2 %", "2-5 %", "5-10 %", ">= 10 %"])
    table(plates, "touching")
    table(plates, "script")
    if any("yaw" in p for p in plates):
        for p in plates:
            p["view"] = max(abs(p["yaw"]), abs(p["pitch"]))
        table(plates, "view", [0.1, 0.2, 0.3], ["< 0.1 rad", "0.1-0.2", "0.2-0.3", ">= 0.3"])
        table(plates, "roll", [-0.05, 0.05], ["< -0.05", "-0.05-0.05", ">= 0.05"])
        for key in ("steep", "exposed", "worn", "alone", "surround", "finish", "blend", "photo"):
            table(plates, key)
        table(plates, "hidden", [0.001, 0.1], ["none", "< 10 %", "10-25 %"])
        table(plates, "inside", [0.999], ["cut (90-99.9 %)", "whole"])
        table(plates, "strength", [0.5, 0.75], ["0.3-0.5", "0.5-0.75", "0.75-1"])
    kinds = defaultdict(list)
    for f in falses:
        kinds[f["what"]].append(f)
    print("  false boxes:")
    for kind, fs in sorted(kinds.items()):
        widths = np.array([f["width_frac"] for f in fs]) * 100
        scores = np.array([f["score"] for f in fs])
        print(f"    {kind:>20}: {len(fs):4d} ({len(fs) / scenes:.3f} per scene); width % of the "
              f"picture median {np.median(widths):.1f} (quartiles {np.quantile(widths, 0.25):.1f}-"
              f"{np.quantile(widths, 0.75):.1f}); score median {np.median(scores):.2f}, "
              f"{100 * np.mean(scores < 0.4):.0f} % under 0.4")


def contact_sheet(items, out: Path, tile=160, cols=8):
    """Crops around each box (three times its size, at least 48 px) with the box drawn."""
    if not items:
        return
    rows = (len(items) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * tile, rows * (tile + 14)), (40, 40, 40))
    draw = ImageDraw.Draw(sheet)
    for k, (path, box, label) in enumerate(items):
        image = Image.open(path).convert("RGB")
        x1, y1, x2, y2 = box
        side = max(48.0, 3 * max(x2 - x1, y2 - y1))
        cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
        crop_box = (cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2)
        crop = image.crop(tuple(int(v) for v in crop_box)).resize((tile, tile), Image.BILINEAR)
        d = ImageDraw.Draw(crop)
        s = tile / side
        d.rectangle([(x1 - crop_box[0]) * s, (y1 - crop_box[1]) * s,
                     (x2 - crop_box[0]) * s, (y2 - crop_box[1]) * s], outline=(255, 0, 0))
        x, y = (k % cols) * tile, (k // cols) * (tile + 14)
        sheet.paste(crop, (x, y))
        draw.text((x + 2, y + tile), f"{k}: {label}", fill=(255, 255, 255))
    sheet.save(out)

FEATURES = ("width_px", "input_aspect", "contrast", "brightness", "against_surround", "cx", "cy")


def real_plate_stats(folder: Path, detect, size: int):
    """Per br-scenes plate: its features and the best score of a box on it (whole set only)."""
    rows = list(csv.DictReader((folder / "gt.csv").open()))
    stats = []
    for row in rows:
        path = folder / "images" / row["file"]
        W, H = int(row["img_w"]), int(row["img_h"])
        g = np.array([float(row[k]) for k in ("x1", "y1", "x2", "y2")], np.float32)
        low, low_scores = detect(path, size, LOW_CONF)
        on = iou_matrix(low, g[None])[:, 0] >= 0.5 if len(low) else np.zeros(0, bool)
        stats.append({"path": path, "box": g, "W": W, "H": H,
                      "best": float(low_scores[on].max()) if on.any() else 0.0})
    return stats


def appearance(path, box, W, H, size):
    """Plate width and input aspect (after the stretch to the square), contrast (5-95 %
    luminance spread inside the box), brightness, and centre position."""
    x1, y1, x2, y2 = box
    picture = Image.open(path).convert("L")
    grey = np.asarray(picture.crop((int(x1), int(y1), int(x2) + 1, int(y2) + 1)), np.float32)
    lo, hi = np.quantile(grey, [0.05, 0.95]) if grey.size else (0.0, 0.0)
    # the surroundings: half a plate width to each side, a plate height above and below
    w, h = x2 - x1, y2 - y1
    ring = (max(0, int(x1 - w / 2)), max(0, int(y1 - h)),
            min(W, int(x2 + w / 2) + 1), min(H, int(y2 + h) + 1))
    around = np.asarray(picture.crop(ring), np.float32)
    ring_sum = around.sum() - grey.sum()
    ring_n = max(1, around.size - grey.size)
    return {"width_px": (x2 - x1) / W * size,
            "input_aspect": ((x2 - x1) / W) / max((y2 - y1) / H, 1e-6),
            "contrast": hi - lo, "brightness": float(grey.mean()) if grey.size else 0.0,
            "against_surround": (float(grey.mean()) if grey.size else 0.0) - ring_sum / ring_n,
            "cx": (x1 + x2) / 2 / W, "cy": (y1 + y2) / 2 / H}


def compare_real(real_stats, synth_plates, size):
    """Distributions of the real plates beside the synthetic plates scored 0.5 or more."""
    real = [appearance(s["path"], s["box"], s["W"], s["H"], size) | {"best": s["best"]}
            for s in real_stats]
    high = [p for p in synth_plates if p["best"] >= 0.5]
    synth = []
    for p in high:
        W, H = Image.open(p["path"]).size
        synth.append(appearance(p["path"], p["box"], W, H, size))
    print(f"\n== real br-scenes ({len(real)} plates) beside synthetic plates scored >= 0.5 "
          f"({len(synth)}) at {size}: quantiles 10 / 25 / 50 / 75 / 90 %")
    for key in FEATURES:
        for name, group in (("real", real), ("synthetic", synth)):
            q = np.quantile([r[key] for r in group], [0.1, 0.25, 0.5, 0.75, 0.9])
            print(f"  {key:>12} {name:>9}: " + " / ".join(f"{v:.2f}" for v in q))
    # how the real plates' scores follow each feature (Spearman rank correlation, whole set)
    best = np.array([r["best"] for r in real])
    rank = lambda v: np.argsort(np.argsort(v))  # noqa: E731
    print("  rank correlation of the real plates' best score with: " + ", ".join(
        f"{key} {np.corrcoef(rank(np.array([r[key] for r in real])), rank(best))[0, 1]:+.2f}"
        for key in FEATURES))
    widths = np.array([r["width_px"] for r in real])
    for lo, hi in ((0, 128), (128, 160), (160, 10 ** 4)):
        band = (widths >= lo) & (widths < hi)
        if band.any():
            print(f"  real plates {lo}-{hi} px wide: {band.sum()}, "
                  f"found {100 * np.mean(best[band] >= CONF):.1f} %, "
                  f"best score median {np.median(best[band]):.2f}")
    # the same for synthetic plates of the real plates' sizes (64 px and wider at 640)
    near = [p for p in synth_plates if p["width_px"] >= 64 * size / 640]
    feats = [appearance(p["path"], p["box"], *Image.open(p["path"]).size, size) for p in near]
    sbest = np.array([p["best"] for p in near])
    print(f"  the same for the {len(near)} synthetic plates of {64 * size // 640} px or wider: "
          + ", ".join(
        f"{key} {np.corrcoef(rank(np.array([f[key] for f in feats])), rank(sbest))[0, 1]:+.2f}"
        for key in FEATURES))
    weak = best < np.quantile(best, 0.25)
    for key in FEATURES[:5]:
        vals = np.array([r[key] for r in real])
        print(f"  {key:>12}: weakest quarter median {np.median(vals[weak]):.2f}, "
              f"the rest {np.median(vals[~weak]):.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True, help="the built detector_eval tool")
    ap.add_argument("--weights", help="a checkpoint instead of models/")
    ap.add_argument("--calibration", help="its calibration (calibrate.py)")
    ap.add_argument("--models", default=str(Path(__file__).resolve().parent.parent.parent / "models"))
    ap.add_argument("--scenes", action="append", help="scene folders (default: the held-out set)")
    ap.add_argument("--sizes", default="640,320")
    ap.add_argument("--sheets", help="folder for contact sheets of misses and false boxes")
    args = ap.parse_args()
    models = Path(args.models)
    if args.weights:
        models = export_checkpoints(Path(args.weights), args.calibration, "detector-analysis-")
    detect = CppDetector(Path(args.cpp), models)
    sizes = [int(s) for s in args.sizes.split(",")]
    folders = [Path(f) for f in (args.scenes or [CACHE / "heldout"])]
    real = real_dev_folder()
    br = sorted((real / "br-scenes/images").glob("*.jpg")) if real else []
    for size in sizes:
        synth_all = []
        for folder in folders:
            index = load_index(folder)
            for conf in (CONF, LOW_CONF):
                detect.run_all([p for p, _ in index] + (br if folder == folders[0] else []), size, conf)
            plates, falses = plate_rows(index, detect, size)
            synth_all += plates
            report(plates, falses, len(index), size, folder.name)
            if args.sheets:
                out = Path(args.sheets)
                out.mkdir(parents=True, exist_ok=True)
                misses = [(p["path"], p["box"], f"{p['why']} {p['best']:.2f} {p['width_px']:.0f}px")
                          for p in plates if not p["found"]]
                contact_sheet(misses, out / f"{folder.name}-{size}-misses.png")
                fb = [(f["path"], f["box"], f"{f['what'][:10]} {f['score']:.2f}") for f in falses]
                contact_sheet(fb, out / f"{folder.name}-{size}-false.png")
        if br:
            compare_real(real_plate_stats(real / "br-scenes", detect, size), synth_all, size)


if __name__ == "__main__":
    main()
