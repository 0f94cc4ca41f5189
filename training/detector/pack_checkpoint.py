"""A training checkpoint small enough to commit, so a run can be resumed on a new machine.

  /usr/bin/python3 pack_checkpoint.py ~/.cache/tavrin-anpr/training/detector/s11-640.pt resume-640.pt

The weights and their EMA stay float32 (they are what the run learnt); the optimiser's
moment estimates are stored in bfloat16, which keeps their range (the squared gradients
reach 1e-12) at a third of the size. The trainer resumes from the packed file as from
any checkpoint: the optimiser casts its state back to the parameters' float32 on loading,
and the next save writes a full checkpoint again.
"""
import argparse
from pathlib import Path

import torch


def pack(checkpoint: dict) -> dict:
    opt = checkpoint["opt"]
    state = {i: {k: (v.to(torch.bfloat16) if k != "step" and v.is_floating_point() else v)
                 for k, v in s.items()} for i, s in opt["state"].items()}
    return {**checkpoint, "opt": {**opt, "state": state}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint", help="a trainer checkpoint (train.py --checkpoint)")
    ap.add_argument("out", help="the packed file")
    args = ap.parse_args()
    packed = pack(torch.load(args.checkpoint, map_location="cpu"))
    tmp = Path(args.out).with_suffix(".tmp")
    torch.save(packed, tmp)
    tmp.replace(args.out)
    print(f"{args.out}: step {packed['step']}, {Path(args.out).stat().st_size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
