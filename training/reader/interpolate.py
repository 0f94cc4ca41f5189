#!/usr/bin/python3
"""Writes a checkpoint whose weights lie on the straight line between two readers of the same
network: (1 - alpha) * BASE + alpha * TUNED. A fine-tune that gains on its new data while it
drifts on what only the base read well can be pulled part of the way back, at no training
cost; ship.py and evaluate.py take the result like any checkpoint.

Usage: interpolate.py BASE TUNED --alpha A --out PATH
(BASE and TUNED: checkpoints or compact .weights files; their averaged weights are used.)
"""
import argparse
import pathlib
import sys

import torch

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from reader.checkpoint import arch_of, load_model, save  # noqa: E402


def interpolate(base, tuned, alpha):
    """`tuned` with every floating-point tensor moved to (1 - alpha) * base + alpha * tuned;
    counters such as batch-norm step counts stay the tuned network's."""
    if arch_of(base) != arch_of(tuned):
        raise ValueError(f"the networks differ: {arch_of(base)} and {arch_of(tuned)}")
    if not 0.0 <= alpha <= 1.0:
        raise ValueError(f"alpha {alpha} is outside 0 to 1")
    a, b = base.state_dict(), tuned.state_dict()
    tuned.load_state_dict({k: torch.lerp(a[k].float(), v.float(), alpha).to(v.dtype)
                           if v.is_floating_point() else v for k, v in b.items()})
    return tuned


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("base")
    ap.add_argument("tuned")
    ap.add_argument("--alpha", type=float, required=True, help="0 gives BASE, 1 gives TUNED")
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv[1:])
    try:
        model = interpolate(load_model(args.base), load_model(args.tuned), args.alpha)
    except ValueError as e:
        ap.error(str(e))
    step = None if args.tuned.endswith(".weights") else torch.load(args.tuned, map_location="cpu").get("step")
    save(args.out, model, None, None, step,
         {"interpolated": {"base": args.base, "tuned": args.tuned, "alpha": args.alpha}})
    print(f"{args.out}: {1 - args.alpha:g} x {args.base} + {args.alpha:g} x {args.tuned}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
