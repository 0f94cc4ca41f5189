#!/usr/bin/python3
"""Writes the four shipped reader files into models/ from a training checkpoint:

    tavrin_anpr_r_v17_fp32.dat          ONNX, float32
    tavrin_anpr_r_v17_fp32_config.dat   reader configuration (JSON)
    tavrin_anpr_r_v17_int8.dat          ONNX, int8 (QDQ: int8 weights, calibrated int8
                                        convolutions), same inputs and outputs
    tavrin_anpr_r_v17_int8_config.dat   the same configuration

and the compact EMA weights (training/reader/weights/reader.weights) for warm starts. Checks
each file (configuration checker, ONNX checker, ONNX Runtime's C++ API against torch on a few crops)
and refreshes models/catalog.json. With --models DIR only the four files are written, into DIR
(a candidate to measure before it replaces the shipped files). With --output ctc the exported
reader reads through the CTC head, collapsed into the slot output (reader/model.py); with
--output both (run 18 and later) it takes the CTC reading only where that is surer by
--slot-preference (default model.SLOT_PREFERENCE; slot_preference.py sweeps it).
With --config-only (no checkpoint) only the two configuration files are written again, from
reader/vocab.py, for the models already in the folder (e.g. after a region's character list
changed); the networks stay as they are.
Usage: ship.py CHECKPOINT [--models DIR] [--output slots|ctc|both] [--slot-preference P]
       ship.py --config-only [--models DIR]
"""
import argparse
import json
import pathlib
import random
import subprocess
import sys

import numpy as np
import onnx
import torch

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
sys.path.insert(0, str(ROOT / "training/reader"))
from reader.check_config import check_config, check_model  # noqa: E402
from reader.checkpoint import load_model, save_compact, with_output  # noqa: E402
from reader.model import OUTPUTS, SLOT_PREFERENCE  # noqa: E402
from reader.export import export  # noqa: E402
from reader.quantize_int8 import _static_tensors, calibrate, quantize  # noqa: E402

MODELS = ROOT / "models"
PREFIX = "tavrin_anpr_r_v17_"
MAX_BYTES = 10 * 1024 * 1024


def runtime_check(model, onnx_path):
    """Scores of the ONNX graph run by ONNX Runtime's C++ API against torch on a few crops:
    the largest difference and the share of slots whose best class agrees."""
    from evaluate import OrtRunner
    from plates import degrade, render_plate
    from reader.dataset import preprocess
    rng = random.Random(5)
    crops = np.stack([preprocess(degrade(rng, render_plate(rng).image), model.input_size) for _ in range(16)])
    with torch.no_grad():
        want = model(torch.from_numpy(crops)).numpy()
    got = OrtRunner(onnx_path).logits(crops)
    return float(np.abs(got - want).max()), float((got.argmax(-1) == want.argmax(-1)).mean())


def write_config_files(models):
    """Writes both configuration files afresh for the two networks in `models`, keeping the
    input size and step count they were exported with; refuses a folder whose files disagree."""
    from reader.vocab import make_config
    fp32, int8 = models / f"{PREFIX}fp32.dat", models / f"{PREFIX}int8.dat"
    config_fp32, config_int8 = models / f"{PREFIX}fp32_config.dat", models / f"{PREFIX}int8_config.dat"
    old = json.loads(config_fp32.read_text(encoding="utf-8"))
    config = make_config(old["input_size"], old["max_seq_length"])
    if config["vocab"] != old["vocab"]:
        raise SystemExit(f"{config_fp32}: the vocabulary differs from reader/vocab.py; export the network again")
    for path in (fp32, int8):
        problems = check_config(config) + check_model(config, str(path))
        if problems:
            raise SystemExit(f"{path.name}: " + "; ".join(problems))
    text = json.dumps(config, ensure_ascii=False, indent=1) + "\n"
    for path in (config_fp32, config_int8):
        path.write_text(text, encoding="utf-8")
        print(f"{path}: {path.stat().st_size} bytes, {len(config['national_mappings'])} regions")
    subprocess.run([sys.executable, str(ROOT / "scripts/update-model-catalog.py"), str(models)], check=True)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("checkpoint", nargs="?")
    ap.add_argument("--config-only", action="store_true",
                    help="write only the configuration files, for the networks already in --models")
    ap.add_argument("--models", default=str(MODELS), help="folder to write the four files into")
    ap.add_argument("--output", choices=OUTPUTS, help="the head to read through (default: the checkpoint's)")
    ap.add_argument("--slot-preference", type=float,
                    help=f"with output both: how much surer (log confidence) the CTC reading must be "
                         f"to be taken (default {SLOT_PREFERENCE})")
    args = ap.parse_args(argv[1:])
    if args.config_only:
        if args.checkpoint:
            ap.error("--config-only takes no checkpoint")
        write_config_files(pathlib.Path(args.models))
        return 0
    if not args.checkpoint:
        ap.error("a checkpoint is needed (or --config-only)")
    model = load_model(args.checkpoint)
    if args.output or args.slot_preference is not None:
        try:
            with_output(model, args.output or model.output, args.slot_preference)
        except ValueError as e:
            ap.error(str(e))
    if model.output == "both":
        print(f"reading through both heads, slot preference {model.slot_preference:g}")
    models = pathlib.Path(args.models)
    candidate = models.resolve() != MODELS.resolve()
    models.mkdir(exist_ok=True)
    fp32, int8 = models / f"{PREFIX}fp32.dat", models / f"{PREFIX}int8.dat"
    config_fp32, config_int8 = models / f"{PREFIX}fp32_config.dat", models / f"{PREFIX}int8_config.dat"
    export(model, fp32, config_fp32)
    config_int8.write_bytes(config_fp32.read_bytes())
    ranges = calibrate(str(fp32), _static_tensors(onnx.load(str(fp32)).graph)[1])
    onnx.save(quantize(onnx.load(str(fp32)), ranges), str(int8))
    config = json.loads(config_fp32.read_text(encoding="utf-8"))
    for path in (fp32, int8):
        problems = check_config(config) + check_model(config, str(path))
        if problems:
            raise SystemExit(f"{path.name}: " + "; ".join(problems))
        if path.stat().st_size > MAX_BYTES:
            raise SystemExit(f"{path.name}: {path.stat().st_size} bytes, over 10 MB")
    for path, tol in ((fp32, 1e-3), (int8, None)):
        diff, agree = runtime_check(model, path)
        print(f"{path.name}: ONNX Runtime vs torch: max score difference {diff:.2e}, "
              f"same best class in {100 * agree:.1f} % of slots")
        if tol is not None and diff > tol:
            raise SystemExit(f"{path.name}: ONNX Runtime and torch differ by {diff:.2e} (> {tol})")
    if candidate:
        # The C++ reader checks its files against the folder's catalogue.
        subprocess.run([sys.executable, str(ROOT / "scripts/update-model-catalog.py"), str(models)], check=True)
        for path in (fp32, config_fp32, int8, config_int8):
            print(f"{path}: {path.stat().st_size} bytes")
        return 0
    weights = ROOT / "training/reader/weights/reader.weights"
    weights.parent.mkdir(exist_ok=True)
    save_compact(weights, model, torch.load(args.checkpoint, map_location="cpu").get("step"))
    subprocess.run([sys.executable, str(ROOT / "scripts/update-model-catalog.py"), str(MODELS)], check=True)
    for path in (fp32, config_fp32, int8, config_int8, weights):
        print(f"{path.relative_to(ROOT)}: {path.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
