"""What a user of `tv-anpr read` gets on everyday photos: the eval split of a real-scene set
(../shared/data/real-scenes/oi-scenes) read by the built program with its defaults (or the
options given after --), and the plates of its output matched with the boxed plates as
evaluate_real.py matches a detector's boxes (IoU >= 0.5; a false plate overlaps no boxed plate).

  cd training/detector && /usr/bin/python3 evaluate_read.py [--build ../../build] [-- --region eup]

The output holds only the plates whose text passed the program's confidence threshold, so
this is the detector and the reader together: a plate counts when it is boxed and read with
enough confidence (the text itself is not checked: the set boxes plates without their text).
"""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

from evaluate_real import NOTE, oi_photos, set_figures, shared_folder

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent


def plates_by_photo(results: list[dict]) -> dict[str, np.ndarray]:
    """The output's boxes, photo by photo (the photo's file name without its folder)."""
    boxes: dict[str, list] = {}
    for plate in results:
        boxes.setdefault(Path(plate["filename"]).name, []).append(plate["bbox"])
    return {name: np.array(b, np.float32).reshape(-1, 4) for name, b in boxes.items()}


def read_photos(tv_anpr: Path, photos: list[Path], options: list[str]) -> dict[str, np.ndarray]:
    """Runs one `tv-anpr read` over links to the photos (read where they are, never copied)."""
    with tempfile.TemporaryDirectory() as work:
        folder = Path(work) / "photos"
        folder.mkdir()
        for photo in photos:
            (folder / photo.name).symlink_to(photo)
        out = Path(work) / "results.json"
        run = subprocess.run([str(tv_anpr), "read", str(folder), "--json", str(out), *options],
                             capture_output=True, text=True)
        if run.returncode != 0 or not out.exists():
            sys.exit(f"evaluate_read: tv-anpr read failed ({run.returncode}): {run.stderr.strip()}")
        return plates_by_photo(json.loads(out.read_text()))


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    own = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=NOTE,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build folder holding bin/tv-anpr (default: the repository's build)")
    parser.add_argument("--scenes", type=Path, help="real-scene set (default: oi-scenes in ../shared)")
    args = parser.parse_args(own)
    tv_anpr = args.build / "bin" / "tv-anpr"
    if not tv_anpr.exists():
        sys.exit(f"evaluate_read: {tv_anpr} is missing; build the project first")
    scenes = args.scenes or shared_folder("data", "real-scenes", "oi-scenes")
    if scenes is None or not (scenes / "labels.csv").exists():
        sys.exit("evaluate_read: no real-scene set; pass --scenes")
    photos = oi_photos(scenes)
    boxes = read_photos(tv_anpr, [photo for photo, _ in photos], options)
    detections = []
    for photo, gts in photos:
        found = boxes.get(photo.name, np.zeros((0, 4), np.float32))
        detections.append((gts, found, np.ones(len(found), np.float32)))
    print(report(f"{scenes.name} eval, tv-anpr read {' '.join(options) or '(defaults)'}",
                 set_figures(detections, 0.0)))


def report(name: str, column: dict) -> str:
    def pct(cell):
        value, n = cell
        return f"{'-' if value is None else f'{100 * value:.1f} %'} of {n}"

    rows = [("main (widest) plate boxed and read", pct(column["main"])),
            ("all plates", pct(column["all"])),
            ("plates >= 30 px wide", pct(column[">=30px"])),
            ("plates >= 60 px wide", pct(column[">=60px"])),
            ("false plates per photo", f"{column['false_per_photo']:.2f}")]
    rows += [(f"  plates {band}", pct(cell)) for band, cell in column["by_width"].items()]
    width = max(len(label) for label, _ in rows)
    return "\n".join([f"{name}: {column['photos']} photos"] +
                     [f"| {label.ljust(width)} | {value.rjust(15)} |" for label, value in rows])


if __name__ == "__main__":
    main()
