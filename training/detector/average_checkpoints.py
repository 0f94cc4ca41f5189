"""One network from several saves of a run: the mean of their EMA weights.

  /usr/bin/python3 average_checkpoints.py OUT.pt SNAP-0843.pt SNAP-0851.pt ... SNAP-END.pt

On real photos the saves of a fine-tune that has levelled off differ by a point or two from one
to the next; their mean is a flatter point than any of them and can generalise a little better
(stochastic weight averaging; what it gave here: RECIPE.md, section 5). Float weights and
BatchNorm statistics are averaged; integer buffers (BatchNorm's batch counters) come from the
last save. The result is a checkpoint of the last save's run (its step, plan and optimiser), so
export.py, evaluate_real.py and box_scales.py read it as any other; a run resumed from it
continues from the mean.
"""
import argparse
from pathlib import Path

import torch

from model import full_arch


def average(checkpoints: list[dict]) -> dict:
    """The last checkpoint with its EMA (and model) weights replaced by the mean of all."""
    if not checkpoints:
        raise ValueError("no checkpoints to average")
    for i, ck in enumerate(checkpoints):
        if "ema" not in ck:
            raise ValueError(f"checkpoint {i + 1} is not a training checkpoint (no EMA weights)")
    last = checkpoints[-1]
    arch = full_arch(last.get("arch"))
    keys = list(last["ema"])
    for i, ck in enumerate(checkpoints):
        if full_arch(ck.get("arch")) != arch or list(ck["ema"]) != keys:
            raise ValueError(f"checkpoint {i + 1} holds another network than the last one")
        for k in keys:
            if ck["ema"][k].shape != last["ema"][k].shape:
                raise ValueError(f"checkpoint {i + 1}: {k} has shape {tuple(ck['ema'][k].shape)}, "
                                 f"the last one {tuple(last['ema'][k].shape)}")
    mean = {}
    for k, v in last["ema"].items():
        if v.is_floating_point():
            mean[k] = torch.stack([ck["ema"][k].float() for ck in checkpoints]).mean(0).to(v.dtype)
        else:
            mean[k] = v.clone()
    return {**last, "ema": mean, "model": {k: v.clone() for k, v in mean.items()},
            "averaged": len(checkpoints)}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", help="the averaged checkpoint")
    ap.add_argument("checkpoints", nargs="+", help="saves of one run (train.py --checkpoint copies)")
    args = ap.parse_args(argv)
    for p in args.checkpoints:
        if not Path(p).is_file():
            raise SystemExit(f"{p}: no such checkpoint")
    try:
        averaged = average([torch.load(p, map_location="cpu") for p in args.checkpoints])
    except ValueError as e:
        raise SystemExit(f"cannot average: {e}")
    out = Path(args.out)
    tmp = out.with_suffix(".tmp")
    torch.save(averaged, tmp)
    tmp.replace(out)
    print(f"{out}: the mean of {len(args.checkpoints)} checkpoints (step {averaged.get('step')})")


if __name__ == "__main__":
    main()
