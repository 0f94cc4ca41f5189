#!/usr/bin/python3
"""Averages the weights of several checkpoints of one network (e.g. the last few of a run
near the end of its cycle) into a checkpoint that ship.py and evaluate.py take like best.pt,
and prints the validation figure train.py records (768 held-out-font crops, seed 4242) for
each input and for the average.

    average.py OUT.pt CHECKPOINT CHECKPOINT [...] [--raw] [--no-validate]

Each input contributes the weights that export would use (its averaged EMA weights when it
has them; --raw takes the live network's instead). BatchNorm running statistics are averaged
like the weights; the step recorded is the last input's.
"""
import argparse
import pathlib
import sys

import torch

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from reader import checkpoint  # noqa: E402


def average_models(paths, use_ema=True):
    """One network whose every floating-point tensor is the mean of the inputs' (integer
    tensors, such as BatchNorm's batch count, come from the last input)."""
    models = [checkpoint.load_model(p, use_ema=use_ema) for p in paths]
    arch = checkpoint.arch_of(models[0])
    for path, model in zip(paths, models):
        if checkpoint.arch_of(model) != arch:
            raise ValueError(f"{path}: architecture {checkpoint.arch_of(model)} differs from {arch}")
    states = [m.state_dict() for m in models]
    mean = {k: (torch.stack([s[k] for s in states]).mean(0) if v.is_floating_point() else states[-1][k])
            for k, v in states[0].items()}
    out = checkpoint.build_model(arch)
    out.load_state_dict(mean)
    return out.eval()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("checkpoints", nargs="+")
    ap.add_argument("--raw", action="store_true", help="average the live weights, not the EMA ones")
    ap.add_argument("--no-validate", action="store_true")
    args = ap.parse_args(argv)
    if len(args.checkpoints) < 2:
        ap.error("give at least two checkpoints")
    model = average_models(args.checkpoints, use_ema=not args.raw)
    step = torch.load(args.checkpoints[-1], map_location="cpu").get("step")
    extra = {"averaged_from": [str(p) for p in args.checkpoints]}
    if not args.no_validate:
        from reader.train import evaluate, validation_set
        torch.set_num_threads(min(torch.get_num_threads(), 3))
        val = validation_set(model)  # rendered once for every input and the average
        for path in args.checkpoints:
            print(f"{path}: validation {evaluate(checkpoint.load_model(path, use_ema=not args.raw), val):.4f}")
        extra["best"] = evaluate(model, val)
        print(f"average of {len(args.checkpoints)}: validation {extra['best']:.4f}")
    checkpoint.save(args.out, model, None, None, step, extra)
    return 0


if __name__ == "__main__":
    sys.exit(main())
