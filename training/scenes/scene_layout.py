"""Writes what was drawn where (the distractors by kind, the vehicles, the plates' mounts) for
a shard rendered before render_cache recorded it, by drawing its scenes again.

  /usr/bin/python3 -m scenes.scene_layout DIR/shard-9001 [DIR/shard-9002 ...]
(run from training/). A scene is drawn from its seed and number alone, so the shard's own
name (seed and focus) and its share notes give the same scenes again; each redrawn scene's
plate boxes are checked against labels.jsonl, and a shard whose scenes come out otherwise
is refused rather than given a layout of other scenes. Writes SHARD/layout.jsonl, one line
{"file", "layout"} per scene, in the order of labels.jsonl.
"""
import argparse
import json
import re
from pathlib import Path

from .backgrounds import prepare_backgrounds
from .compose import FOCUSES
from .render_cache import recorded_shares, render_one


def shard_recipe(shard: Path) -> tuple[int, str | None, dict]:
    """The seed, focus and option shares a shard was rendered with (its name and notes)."""
    m = re.fullmatch(r"shard-(\d+)(?:-(\w+))?", shard.name)
    if not m or (m.group(2) and m.group(2) not in FOCUSES + ("mixed",)):
        raise SystemExit(f"{shard}: not a rendered shard (shard-SEED or shard-SEED-FOCUS)")
    return int(m.group(1)), m.group(2), recorded_shares(shard)


def same_boxes(a, b, tol=0.011) -> bool:
    return len(a) == len(b) and all(abs(x - y) <= tol for p, q in zip(a, b) for x, y in zip(p, q))


def write_layout(shard: Path, paths) -> int:
    seed, focus, shares = shard_recipe(shard)
    records = [json.loads(line) for line in (shard / "labels.jsonl").open()]
    rows = []
    for i, rec in enumerate(records):
        scene = render_one(paths, seed, i, shares, focus)
        boxes = [[round(v, 2) for v in b] for b in scene.boxes]
        if rec["file"] != f"{i:06d}.jpg" or not same_boxes(boxes, rec["boxes"]):
            raise SystemExit(f"{shard}: scene {rec['file']} does not come out as labelled; "
                             "the drawing code changed since it was rendered")
        rows.append(json.dumps({"file": rec["file"], "layout": scene.layout}))
    (shard / "layout.jsonl").write_text("".join(r + "\n" for r in rows))
    return len(rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shards", nargs="+")
    args = ap.parse_args()
    paths = prepare_backgrounds()
    for shard in args.shards:
        print(f"{shard}: {write_layout(Path(shard), paths)} scenes", flush=True)


if __name__ == "__main__":
    main()
