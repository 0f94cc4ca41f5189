"""Renders synthetic scenes into a cache folder as JPEG files plus one labels.jsonl,
so training reads finished scenes instead of drawing them on the fly.

  /usr/bin/python3 -m scenes.render_cache --out DIR --seed 1 --count 20000
(run from training/). Appends to DIR/shard-<seed>/ and resumes where it stopped, so the
same command can be started again after an interruption.
"""
import argparse
import json
import random
import time
from pathlib import Path

from .backgrounds import prepare_backgrounds
from .compose import FOCUSES, Scene, make_scene

SHARES = ("plate-wear", "surround", "real-photo", "vehicle-finish", "low-res", "plate-blend",
          "real-plates")


def recorded_shares(shard: Path) -> dict:
    """The option shares a shard was rendered with, from its notes (a shard without a note was
    rendered before that option existed, so without it)."""
    return {option: float((shard / option).read_text()) if (shard / option).exists() else 0.0
            for option in SHARES}


def render_one(paths, seed: int, index: int, shares: dict, focus: str | None = None,
               min_strength: float = 0.3) -> Scene:
    """Scene number index of the shard of that seed: the same scene every time."""
    rng = random.Random(seed * 1_000_003 + index)
    return make_scene(rng, paths, strength=rng.uniform(min_strength, 1.0),
                      focus=FOCUSES[index % 2] if focus == "mixed" else focus,
                      **{option.replace("-", "_"): shares[option] for option in SHARES})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--count", type=int, default=10 ** 9)
    ap.add_argument("--min-strength", type=float, default=0.3)
    ap.add_argument("--focus", choices=FOCUSES + ("mixed",), help="draw more small plates, "
                    "more plate-like negatives, or both in turn (mixed), or close-ups of large "
                    "plates, many without a vehicle (a shard of hard cases, weighted up in training)")
    ap.add_argument("--plate-wear", type=float, default=0.0,
                    help="share of plates drawn dirty, faded or with glare (0 keeps the old stream)")
    ap.add_argument("--surround", type=float, default=0.0,
                    help="share of vehicles with a real car's plate surround: recess, holder "
                    "frame, screws, reflections (0 keeps the old stream)")
    ap.add_argument("--real-photo", type=float, default=0.0,
                    help="share of scenes drawn with what real photos do: steep views, photo "
                    "exposure of plates, camera sharpening and a second JPEG (0 keeps the old stream)")
    ap.add_argument("--vehicle-finish", type=float, default=0.0,
                    help="share of vehicles drawn with a photo's finish: street reflections, "
                    "glints, seams, reflectors and intakes by the plate (0 keeps the old stream)")
    ap.add_argument("--low-res", type=float, default=0.0,
                    help="share of scenes saved at 480-800 pixels across, as shared photos "
                    "are (0 keeps the old stream)")
    ap.add_argument("--plate-blend", type=float, default=0.0,
                    help="share of vehicles whose plate is dimmed to about the bumper's "
                    "brightness (0 keeps the old stream)")
    ap.add_argument("--real-plates", type=float, default=0.0,
                    help="share of plates that are real plate pictures, the training rows of "
                    "../shared/data/real-train (0 keeps the old stream)")
    args = ap.parse_args()

    shard = Path(args.out) / (f"shard-{args.seed}" + (f"-{args.focus}" if args.focus else ""))
    # a shard keeps the shares it was started with: a restart with others would mix two
    # streams unnoticed (a shard without a note was rendered before that option, so without it)
    labels = shard / "labels.jsonl"
    shares = {option: getattr(args, option.replace("-", "_")) for option in SHARES}
    for option, before in recorded_shares(shard).items():
        if (labels.exists() or (shard / option).exists()) and before != shares[option]:
            raise SystemExit(f"{shard} was rendered with --{option} {before}, not {shares[option]}")
    shard.mkdir(parents=True, exist_ok=True)
    for option, share in shares.items():
        (shard / option).write_text(f"{share}\n")
    done = sum(1 for _ in labels.open()) if labels.exists() else 0
    paths = prepare_backgrounds()
    started = time.time()
    with labels.open("a") as out:
        for i in range(done, args.count):
            scene = render_one(paths, args.seed, i, shares, args.focus, args.min_strength)
            name = f"{i:06d}.jpg"
            (shard / name).write_bytes(scene.jpeg)
            out.write(json.dumps({"file": name, "size": list(scene.image.size),
                                  "boxes": [[round(v, 2) for v in b] for b in scene.boxes],
                                  "texts": scene.texts,
                                  "ignore": [[round(v, 2) for v in b] for b in scene.ignore],
                                  "drawn": scene.drawn, "layout": scene.layout}) + "\n")
            out.flush()
            if (i + 1) % 500 == 0:
                rate = (i + 1 - done) / (time.time() - started)
                print(f"{shard.name}: {i + 1} scenes, {rate:.1f}/s", flush=True)


if __name__ == "__main__":
    main()
