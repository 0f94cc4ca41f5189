#!/usr/bin/python3
"""Measures a reader: exact plate text per region on held-out synthetic crops (fonts never
used in training), on the real development photos, and the speed on one core.

    evaluate.py --onnx models/tavrin_anpr_r_v17_fp32.dat [--onnx models/..._int8.dat]
    evaluate.py --checkpoint ~/.cache/tavrin-anpr/training/reader/best.pt

ONNX models run through ONNX Runtime's C++ API (bench/ort_logits, built by bench/build.sh);
checkpoints run in torch. Decoding is the reader's: softmax per slot, masked to the region's
characters and renormalised, greedy, stop at class 3, classes 0-2 give no text. The real
photos (../shared/data/real-dev) are measurement data only; the script skips them when the
folder is absent.
"""
import argparse
import csv
import json
import pathlib
import subprocess
import sys
import tempfile
from collections import defaultdict

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
from plates.render import REGIONS  # noqa: E402
from reader.dataset import fixed_set, preprocess  # noqa: E402
from reader.vocab import END, NATIONAL_MAPPINGS, VOCAB, detokenize  # noqa: E402

REAL_DEV = ROOT.parent / "shared/data/real-dev"
if not REAL_DEV.exists():
    REAL_DEV = pathlib.Path("/work/shared/data/real-dev")
BENCH = ROOT / "training/reader/bench"
CJK = {"korea", "china", "japan"}


def decode(logits: np.ndarray, allowed) -> str:
    """One crop's [T, C] scores to text, as the reader does for a region."""
    mask = np.zeros(logits.shape[1], np.float32)
    if allowed is None:
        mask[:] = 1
    else:
        mask[[k for k in allowed if k < logits.shape[1]]] = 1
    chosen = []
    for row in logits:
        p = np.exp(row - row.max())
        p /= p.sum()
        q = p * mask
        k = int(np.argmax(q if q.sum() > 0 else p))
        if k == END:
            break
        if k > 2:
            chosen.append(k)
    return detokenize(chosen)


class TorchRunner:
    def __init__(self, path):
        import torch
        from reader.checkpoint import load_model
        torch.set_num_threads(3)
        self.torch, self.model = torch, load_model(path)
        self.name = pathlib.Path(path).name

    def logits(self, batch: np.ndarray) -> np.ndarray:
        with self.torch.no_grad():
            return np.concatenate([self.model(self.torch.from_numpy(batch[i:i + 128])).numpy()
                                   for i in range(0, len(batch), 128)])


class OrtRunner:
    def __init__(self, path):
        self.path = str(path)
        self.name = pathlib.Path(path).name
        self.bin = pathlib.Path(subprocess.check_output(["bash", str(BENCH / "build.sh")], text=True).split()[-1])

    def logits(self, batch: np.ndarray) -> np.ndarray:
        n, _, h, w = batch.shape
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = pathlib.Path(tmp, "in.f32"), pathlib.Path(tmp, "out.f32")
            np.ascontiguousarray(batch, np.float32).tofile(src)
            t, c = map(int, subprocess.check_output([str(self.bin / "ort_logits"), self.path, str(src), str(n),
                                                     str(h), str(w), str(dst)], text=True).split())
            return np.fromfile(dst, np.float32).reshape(n, t, c)

    def speed(self, h, w):
        out = subprocess.check_output([str(self.bin / "ort_bench"), self.path, str(h), str(w), "300"], text=True)
        return {line.split(":")[0]: float(line.split()[2]) for line in out.strip().splitlines()}


def synthetic_set(per_region, input_size, slots):
    items = fixed_set(per_region * len(REGIONS), input_size, slots, seed=90210, split="heldout",
                      regions=REGIONS)
    return [(img.numpy(), text, region) for img, text, region in items]


def real_sets(input_size):
    sets = {}
    cn = REAL_DEV / "cn-crops"
    if (cn / "gt.csv").exists():
        rows = list(csv.DictReader(open(cn / "gt.csv", encoding="utf-8")))
        sets["cn-crops"] = [(preprocess(Image.open(cn / "images" / r["file"]), input_size), r["plate"], "china")
                            for r in rows]
    br = REAL_DEV / "br-scenes"
    if (br / "gt.csv").exists():
        items = []
        for r in csv.DictReader(open(br / "gt.csv", encoding="utf-8")):
            img = Image.open(br / "images" / r["file"]).convert("RGB")
            x1, y1, x2, y2 = (float(r[k]) for k in ("x1", "y1", "x2", "y2"))
            mx, my = 0.1 * (x2 - x1), 0.1 * (y2 - y1)
            box = (max(0, x1 - mx), max(0, y1 - my), min(img.width, x2 + mx), min(img.height, y2 + my))
            items.append((preprocess(img.crop(tuple(int(round(v)) for v in box)), input_size), r["plate"],
                          "southamericabr"))
        sets["br-scenes (gt box + 10 %)"] = items
    return sets


def score(runner, items, masked=True):
    logits = runner.logits(np.stack([i[0] for i in items]))
    per_region = defaultdict(lambda: [0, 0])
    for row, (_, text, region) in zip(logits, items):
        got = decode(row, NATIONAL_MAPPINGS.get(region) if masked else None)
        per_region[region][0] += got == text
        per_region[region][1] += 1
    return per_region


def family(region):
    return region if region in CJK else "latin"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--onnx", action="append", default=[], help="ONNX model file (repeatable)")
    ap.add_argument("--checkpoint", action="append", default=[])
    ap.add_argument("--per-region", type=int, default=60, help="synthetic crops per internal region")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    runners = [OrtRunner(p) for p in args.onnx] + [TorchRunner(p) for p in args.checkpoint]
    if not runners:
        ap.error("give --onnx or --checkpoint")
    config = {"input_size": (64, 192), "slots": 16}
    input_size = config["input_size"]
    synth = synthetic_set(args.per_region, input_size, config["slots"])
    real = real_sets(input_size)
    report = {}
    for runner in runners:
        r = report[runner.name] = {}
        print(f"== {runner.name}")
        per_region = score(runner, synth)
        fam = defaultdict(lambda: [0, 0])
        for region, (hit, n) in sorted(per_region.items()):
            fam[family(region)][0] += hit
            fam[family(region)][1] += n
        r["synthetic"] = {k: round(100 * h / n, 1) for k, (h, n) in sorted(per_region.items())}
        r["synthetic_family"] = {k: round(100 * h / n, 1) for k, (h, n) in fam.items()}
        print("held-out synthetic (unseen fonts), exact %, per region:")
        print("  " + ", ".join(f"{k} {v}" for k, v in r["synthetic"].items()))
        print("  families: " + ", ".join(f"{k} {v} %" for k, v in r["synthetic_family"].items()))
        unmasked = score(runner, synth, masked=False)
        total = sum(h for h, _ in unmasked.values()) / sum(n for _, n in unmasked.values())
        r["synthetic_univ"] = round(100 * total, 1)
        print(f"  all regions, decoding with every character (univ): {r['synthetic_univ']} %")
        for name, items in real.items():
            hit, n = next(iter(score(runner, items).values()))
            r[name] = round(100 * hit / n, 1)
            print(f"{name}: {r[name]} % exact of {n}")
        if not real:
            print("real-dev photos absent: skipped")
        if isinstance(runner, OrtRunner):
            r["ms_per_crop_one_core"] = runner.speed(*input_size)
            print("speed, one core (ONNX Runtime C++): " +
                  ", ".join(f"{k} {v:.2f} ms per crop" for k, v in r["ms_per_crop_one_core"].items()))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(report, indent=1, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
