"""Renders the README's sample photo: one fixed synthetic road scene, 1280x720, with clearly
readable plates, to samples/scene-01.jpg and its ground truth to samples/scene-01.json.

  cd training && /usr/bin/python3 -m scenes.make_sample
"""
import io
import json
import random
from pathlib import Path

from .backgrounds import prepare_backgrounds
from .compose import make_scene

REPO = Path(__file__).resolve().parent.parent.parent
SEED = 20261217
REGION = "eufr"
PLATE_FRACS = [0.18]   # one near car, plate clearly readable


def render(seed: int = SEED):
    rng = random.Random(seed)
    return make_scene(rng, prepare_backgrounds(), size=(1280, 720), strength=0.15,
                      region=REGION, plate_fracs=PLATE_FRACS)


def main():
    scene = render()
    if len(scene.boxes) != len(PLATE_FRACS):
        raise SystemExit("make_sample: a plate of the sample scene is hidden; pick another seed")
    out = REPO / "samples"
    out.mkdir(exist_ok=True)
    buf = io.BytesIO()
    scene.image.save(buf, "JPEG", quality=90)
    (out / "scene-01.jpg").write_bytes(buf.getvalue())
    truth = {"file": "scene-01.jpg", "width": 1280, "height": 720,
             "plates": [{"text": t, "region": REGION, "box": [round(v, 1) for v in b]}
                        for t, b in zip(scene.texts, scene.boxes)]}
    (out / "scene-01.json").write_text(json.dumps(truth, indent=2, ensure_ascii=False) + "\n")
    print(f"samples/scene-01.jpg ({len(buf.getvalue()) // 1024} kB): "
          + ", ".join(f"{p['text']} at {p['box']}" for p in truth["plates"]))


if __name__ == "__main__":
    main()
