"""Everyday photos read end to end: the eval photos of a real-scene set (oi-scenes) through
`tv-anpr read`, each plate with a known text (the eval rows of the crop set cut from the same
photos, oi-crops) matched with the output plate that overlaps it most (IoU >= 0.5). The reader
then reads what the detector cut, as in use: the figure for crops as the detector makes them.

A plate the detector missed counts as not read in `share`; `share_found` leaves those out,
so that two readers behind one detector compare on the same boxes."""
import csv
import json
import pathlib

import numpy as np

MATCH_IOU = 0.5


def known_plates(scenes: pathlib.Path, crops: pathlib.Path, split: str = "eval") -> dict[str, list[tuple[list[float], str]]]:
    """{photo file: [(plate box, text), ...]} for the plates whose photo and crop are both rows
    of `split`: the eval rows measure, the train rows choose settings (never both)."""
    texts = {}
    with open(crops / "labels.csv", encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            if r["split"] == split:
                texts[(r["open_images_id"], int(r["box"]))] = r["plate"].strip()
    out = {}
    with open(scenes / "labels.csv", encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            if r["split"] != split:
                continue
            boxes = json.loads(r["boxes"])
            known = [(boxes[i], texts[(r["open_images_id"], i)]) for i in range(len(boxes))
                     if (r["open_images_id"], i) in texts]
            if known:
                out[r["file"]] = known
    return out


def eval_plates(scenes: pathlib.Path, crops: pathlib.Path) -> dict[str, list[tuple[list[float], str]]]:
    """The eval rows' known plates: never a training row."""
    return known_plates(scenes, crops, "eval")


def _iou(a, b) -> float:
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    inter = max(0.0, w) * max(0.0, h)
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def score(plates: dict, output: list[dict]) -> dict:
    """Matches `tv-anpr read --json` output (filename, bbox, ocr_text) with the known plates:
    counts of plates, found (a box overlaps), read (found and the text exact), and the reads."""
    by_photo: dict[str, list[dict]] = {}
    for plate in output:
        by_photo.setdefault(pathlib.Path(plate["filename"]).name, []).append(plate)
    found = read = 0
    reads = []
    for photo, known in sorted(plates.items()):
        boxes = by_photo.get(photo, [])
        for box, text in known:
            overlaps = [(_iou(box, b["bbox"]), b["ocr_text"]) for b in boxes]
            best = max(overlaps, default=(0.0, ""))
            hit = best[0] >= MATCH_IOU
            found += hit
            read += hit and best[1] == text
            reads.append((photo, text, best[1] if hit else None))
    n = sum(len(k) for k in plates.values())
    return {"plates": n, "found": found, "read": read, "share": 100 * read / max(1, n),
            "share_found": 100 * read / max(1, found), "reads": reads}


def read_scenes(tv_anpr, scenes: pathlib.Path, plates: dict, env: dict, options: list[str]) -> list[dict]:
    """`tv-anpr read` over links to the photos that hold known plates (never copies)."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp, "photos")
        folder.mkdir()
        for photo in plates:
            (folder / photo).symlink_to(scenes / "images" / photo)
        out = pathlib.Path(tmp, "reads.json")
        done = subprocess.run([str(tv_anpr), "read", str(folder), "--json", str(out), *options],
                              env=dict(env, TAVRIN_ANPR_HOME=tmp), check=True, capture_output=True, text=True)
        failed = [line for line in done.stdout.splitlines() if ": Error: " in line]
        if failed:
            raise RuntimeError(f"tv-anpr read failed on {len(failed)} photos: {failed[0]}")
        return json.loads(out.read_text(encoding="utf-8"))
