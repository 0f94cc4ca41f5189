"""Chooses how much a detector file widens its boxes (calibration.json "width_scale" and
"height_scale"). The pipeline cuts out exactly the detector's box, and a box drawn tight to the
plate's edge cuts the first or last character off; the reader trains on crops with a margin.

For every pair of scales on the grid the network is exported with its calibration and those
scales into a candidate model folder beside the shipped reader files, and `tv-anpr read`
(region univ, its default threshold) reads the train photos of oi-scenes whose plates have a
known text (the train rows of oi-crops). The pair with the most plates read exactly wins
(ties: the smaller box) among the pairs that read no fewer br-scenes plates than the unscaled
box. The eval photos of the same sets are read for the report only: they never choose.

  cd training/detector && /usr/bin/python3 box_scales.py --size 640 [--write]
  /usr/bin/python3 box_scales.py --size 320 --weights weights-320.pt --widths 1 1.1 --heights 1
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from evaluate_real import shared_folder
from export import BOX_SCALE_KEYS, export_onnx, load_calibration
from stored_net import load_net

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))
from reader.scene_reads import known_plates, read_scenes, score  # noqa: E402

READER_FILES = ("tavrin_anpr_r_v17_fp32.dat", "tavrin_anpr_r_v17_fp32_config.dat",
                "tavrin_anpr_r_v17_int8.dat", "tavrin_anpr_r_v17_int8_config.dat")


def candidate_folder(folder: Path, net, size: int, calibration: dict, width_scale: float,
                     height_scale: float, shipped: Path) -> Path:
    """A model folder: the shipped reader files and this detector file, with its catalogue."""
    folder.mkdir(parents=True, exist_ok=True)
    for name in READER_FILES:
        if not (folder / name).exists():
            (folder / name).symlink_to(shipped / name)
    export_onnx(net, size, folder / f"tavrin_anpr_d_v17_{size}p_fp32.dat",
                dict(calibration, width_scale=width_scale, height_scale=height_scale))
    subprocess.run([sys.executable, str(REPO / "scripts/update-model-catalog.py"), str(folder)],
                   check=True, capture_output=True)
    return folder


def br_plates(folder: Path) -> dict:
    """br-scenes as known plates per photo (one labelled plate a scene)."""
    with (folder / "gt.csv").open(newline="", encoding="utf-8") as f:
        return {r["file"]: [([float(r[k]) for k in ("x1", "y1", "x2", "y2")], r["plate"])]
                for r in csv.DictReader(f)}


def read_share(tv_anpr: Path, scenes: Path, plates: dict, models: Path, size: int) -> dict:
    env = dict(os.environ, TAVRIN_ANPR_SHIPPED_MODELS=str(models))
    return score(plates, read_scenes(tv_anpr, scenes, plates, env,
                                     ["--region", "univ", "--detector-model", f"{size}p_fp32"]))


def pick(rows: list[dict]) -> dict:
    """The most train plates read exactly; ties go to the smaller box. When br-scenes was read,
    only pairs that read no fewer of its plates than the unscaled box (when on the grid) take
    part: the Brazilian reads are a measure set that no scale may cost."""
    base = next((r for r in rows if r["width_scale"] == 1 and r["height_scale"] == 1 and "br" in r), None)
    floor = base["br"]["read"] if base else 0
    allowed = [r for r in rows if r.get("br", {"read": floor})["read"] >= floor]
    return max(allowed, key=lambda r: (r["train"]["read"], -r["width_scale"] * r["height_scale"]))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", type=int, choices=(320, 640), default=640)
    ap.add_argument("--weights", default=str(HERE / "weights.pt"), help="the network (default: the 640 file's)")
    ap.add_argument("--calibration", default=str(HERE / "calibration.json"),
                    help="its score calibration; --write sets the size's scales in this file")
    ap.add_argument("--widths", type=float, nargs="+", default=(1.0, 1.06, 1.1, 1.14, 1.18, 1.22))
    ap.add_argument("--heights", type=float, nargs="+", default=(1.0, 1.08, 1.16))
    ap.add_argument("--build", type=Path, default=REPO / "build")
    ap.add_argument("--write", action="store_true", help="store the chosen scales in --calibration")
    args = ap.parse_args(argv)
    tv_anpr = args.build / "bin" / "tv-anpr"
    if not tv_anpr.exists():
        sys.exit(f"box_scales: {tv_anpr} is missing; build the project first")
    scenes = shared_folder("data", "real-scenes", "oi-scenes")
    crops = shared_folder("data", "real-train", "oi-crops")
    if scenes is None or crops is None:
        sys.exit("box_scales: oi-scenes and oi-crops are needed (../shared/data)")
    train, held = known_plates(scenes, crops, "train"), known_plates(scenes, crops, "eval")
    br = shared_folder("data", "real-dev", "br-scenes")
    net = load_net(Path(args.weights))
    calibration = {k: v for k, v in load_calibration(args.calibration)[args.size].items()
                   if k not in BOX_SCALE_KEYS}
    rows = []
    print(f"{args.size}p: plates read exactly (tv-anpr read, region univ, default threshold)")
    print("| width x height | train photos (choose) | eval photos | br-scenes |")
    with tempfile.TemporaryDirectory() as tmp:
        for wscale in args.widths:
            for hscale in args.heights:
                models = candidate_folder(Path(tmp), net, args.size, calibration, wscale, hscale, REPO / "models")
                row = {"width_scale": wscale, "height_scale": hscale,
                       "train": read_share(tv_anpr, scenes, train, models, args.size),
                       "eval": read_share(tv_anpr, scenes, held, models, args.size)}
                cells = [f"{row[k]['read']} of {row[k]['plates']}" for k in ("train", "eval")]
                if br is not None:
                    row["br"] = read_share(tv_anpr, br, br_plates(br), models, args.size)
                    cells.append(f"{row['br']['read']} of {row['br']['plates']}")
                rows.append(row)
                print(f"| {wscale:g} x {hscale:g} | " + " | ".join(cells) + " |", flush=True)
    best = pick(rows)
    print(f"chosen: width_scale {best['width_scale']:g}, height_scale {best['height_scale']:g}")
    if args.write:
        data = json.loads(Path(args.calibration).read_text())
        data[str(args.size)].update(width_scale=best["width_scale"], height_scale=best["height_scale"])
        Path(args.calibration).write_text(json.dumps(data, indent=2) + "\n")


if __name__ == "__main__":
    main()
