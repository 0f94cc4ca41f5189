"""Finds the training scenes a checkpoint still gets wrong and links them into a hard-case
shard, which the trainer draws more often (hard-case shards have --focus-weight).

  cd training/detector && /usr/bin/python3 mine_hard.py --weights CKPT --calibration CAL.json \
      --cpp ../../build-bench/bin/detector_eval --sample 6000 --seed 17

The scenes run through the C++ detector exactly as evaluate.py runs them. A scene is hard
when, at 640, it has a false box or misses a plate the input resolves, or at 320 it has a
false box or misses a plate at least SMALL_320 of the picture wide (narrower ones are out
of reach at 320 and would only add noise). A box on an ignore region counts neither way. The shard
holds hard links to the scenes, so it costs no disk space; it is written in one step, so
a trainer refreshing its scene list never reads half of it. Only rendered training shards
are mined: never the held-out or validation scenes, and never an earlier hard shard.
"""
import argparse
import json
import os
import random
from pathlib import Path

import numpy as np

from data import MIN_PLATE_PX, load_index
from evaluate import CACHE, CppDetector, match

# at 320, misses of plates narrower than this share of the picture do not make a scene hard
SMALL_320 = 0.03


def is_hard(rec: dict, detections: dict, false_only: bool = False) -> bool:
    """detections: {size: boxes (N x 4, score order) in scene pixels}. false_only: only a
    false box makes a scene hard, a missed plate does not."""
    width = rec["size"][0]
    gts = np.array(rec["boxes"], np.float32).reshape(-1, 4)
    ign = np.array(rec["ignore"], np.float32).reshape(-1, 4)
    widths = gts[:, 2] - gts[:, 0]
    for size, boxes in detections.items():
        found, false = match(boxes, gts, ign)
        if false:
            return True
        if false_only:
            continue
        needed = widths * size / width >= MIN_PLATE_PX
        if size < 640:
            needed &= widths / width >= SMALL_320
        if (needed & ~found).any():
            return True
    return False


def write_shard(shard: Path, picked: list[tuple[Path, dict]]):
    """Hard-links the picked scenes into shard with their labels (file names made unique
    by their source shard); labels.jsonl appears at once, complete."""
    shard.mkdir(parents=True, exist_ok=True)
    lines = []
    for path, rec in picked:
        name = f"{path.parent.name}-{path.name}"
        link = shard / name
        if not link.exists():
            os.link(path, link)
        lines.append(json.dumps(dict(rec, file=name)) + "\n")
    tmp = shard / "labels.jsonl.tmp"
    tmp.write_text("".join(lines))
    tmp.replace(shard / "labels.jsonl")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True, help="checkpoint to mine with")
    ap.add_argument("--calibration", help="its score calibration from calibrate.py")
    ap.add_argument("--cpp", required=True, help="the built detector_eval tool")
    ap.add_argument("--scenes", default=str(CACHE / "scenes"))
    ap.add_argument("--sample", type=int, default=6000, help="training scenes to look at")
    ap.add_argument("--seed", type=int, required=True, help="draws the sample; names the shard")
    ap.add_argument("--conf", type=float, default=0.25)
    ap.add_argument("--shards", help="mine only these shards (comma-separated names)")
    ap.add_argument("--sizes", default="640,320", help="input sizes a scene is judged at")
    ap.add_argument("--false-only", action="store_true",
                    help="only scenes with a false box are hard, not those with a missed plate")
    args = ap.parse_args()

    import torch
    from export import export_checkpoints
    torch.set_num_threads(1)
    scenes = Path(args.scenes)
    shard = scenes / f"shard-{args.seed}-hard"
    index = [(p, r) for p, r in load_index(scenes) if not p.parent.name.endswith("-hard")]
    if args.shards:
        names = set(args.shards.split(","))
        if missing := names - {p.parent.name for p, _ in index}:
            raise SystemExit(f"no such training shards in {scenes}: {', '.join(sorted(missing))}")
        index = [(p, r) for p, r in index if p.parent.name in names]
    sizes = [int(s) for s in args.sizes.split(",")]
    pool = random.Random(args.seed).sample(index, min(args.sample, len(index)))
    models = export_checkpoints(Path(args.weights), args.calibration, "detector-mine-")
    detect = CppDetector(Path(args.cpp), models)
    for size in sizes:
        detect.run_all([p for p, _ in pool], size, args.conf)
    picked = [(p, r) for p, r in pool
              if is_hard(r, {size: detect(p, size, args.conf)[0] for size in sizes}, args.false_only)]
    write_shard(shard, picked)
    print(f"{shard.name}: {len(picked)} of {len(pool)} scenes are hard", flush=True)


if __name__ == "__main__":
    main()
