#!/usr/bin/python3
"""Where the held-out synthetic crops are read wrong: exact text against what each crop's
degradation drew (plate width and height in the crop, blur, noise, JPEG, glare, ...), read
through the project's C++ reader, and a contact sheet of a random sample of the wrong crops
for sorting by eye into legible and illegible.

    heldout_errors.py --cxx-reader build-bench/bin/reader_read [--models DIR] [--sheet errors.png]

The crops are evaluate.py's held-out set (same seed, same fonts), so the figures add up to its
per-region ones.
"""
import argparse
import json
import pathlib
import random
import sys
from collections import defaultdict

from PIL import Image, ImageDraw

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
from plates.render import REGIONS  # noqa: E402
from reader.dataset import fixed_set  # noqa: E402
from reader.evaluate import INPUT_SIZE, CxxReaderRunner, Item, family  # noqa: E402

# (name, value of a crop's record, bin edges): a crop falls in the first bin whose edge is above it.
FACTORS = [
    ("plate width px", lambda r: r["plate_w"], [80, 100, 130, 170, 230, 1e9]),
    ("plate height px", lambda r: r["plate_h"], [20, 28, 40, 60, 1e9]),
    ("text lines", lambda r: r["lines"], [1.5, 9]),
    ("gaussian blur sigma", lambda r: r["blur_sigma"], [0.01, 0.8, 1.4, 2.0, 1e9]),
    ("blur sigma / plate height %", lambda r: 100 * r["blur_sigma"] / r["plate_h"], [0.01, 2, 4, 6, 1e9]),
    ("motion blur px", lambda r: r["motion_blur"], [0.5, 4.5, 9]),
    ("low-res factor", lambda r: r["low_res"], [0.65, 0.8, 0.99, 9]),
    ("noise sigma", lambda r: r["noise_sigma"], [0.01, 5, 10, 1e9]),
    ("jpeg quality", lambda r: r["jpeg_quality"] or 100, [40, 60, 80, 99, 101]),
    ("contrast gain", lambda r: r["contrast"], [0.75, 0.9, 1.05, 9]),
    ("rotation deg (abs)", lambda r: abs(r["rotation_deg"]), [2, 5, 8, 99]),
    ("tightest margin % (cut below 0)", lambda r: 100 * min(r["margins"]), [-1, 0, 3, 99]),
    ("glare", lambda r: r["glare"], [0.5, 2]),
    ("shadow", lambda r: r["shadow"], [0.5, 2]),
    ("dirt", lambda r: r["dirt"], [0.5, 2]),
    ("night", lambda r: r["night"], [0.5, 2]),
]


def bin_label(edges, k):
    lo = "" if k == 0 else f"{edges[k - 1]:g}"
    hi = "" if edges[k] >= 1e8 else f"{edges[k]:g}"
    return f"[{lo}, {hi})"


def table(rows, hits, families):
    """Exact % per bin of each factor, for all crops and per family (n in brackets)."""
    out = []
    for name, value, edges in FACTORS:
        out.append(f"{name}:")
        counts = defaultdict(lambda: defaultdict(lambda: [0, 0]))
        for rec, hit, fam in zip(rows, hits, families):
            v = float(value(rec))
            k = next(i for i, e in enumerate(edges) if v < e)
            for key in ("all", fam):
                counts[k][key][0] += hit
                counts[k][key][1] += 1
        for k in sorted(counts):
            cells = ", ".join(f"{key} {100 * h / n:.0f} % ({n})" for key, (h, n) in
                              sorted(counts[k].items(), key=lambda kv: kv[0] != "all"))
            out.append(f"  {bin_label(edges, k):>14}  {cells}")
    return "\n".join(out)


def contact_sheet(samples, path, cell=(288, 96)):
    """Wrong crops stretched to the reader's input aspect, numbered, with truth and reading."""
    cols = 4
    rows = (len(samples) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * cell[0], rows * (cell[1] + 14)), "white")
    draw = ImageDraw.Draw(sheet)
    for n, (crop, want, got) in enumerate(samples):
        x, y = (n % cols) * cell[0], (n // cols) * (cell[1] + 14)
        sheet.paste(crop.resize(cell, Image.NEAREST), (x, y + 14))
        draw.text((x + 2, y), f"{n} {crop.width}x{crop.height}", fill="black")
    sheet.save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cxx-reader", required=True, help="path of the reader_read program")
    ap.add_argument("--model", default="fp32")
    ap.add_argument("--models", default=str(ROOT / "models"))
    ap.add_argument("--per-region", type=int, default=60)
    ap.add_argument("--sheet", help="write a contact sheet of sampled wrong crops here (PNG)")
    ap.add_argument("--sample", type=int, default=60, help="wrong crops on the sheet")
    ap.add_argument("--json", help="write each crop's truth, reading and record here")
    args = ap.parse_args()
    details = []
    crops = fixed_set(args.per_region * len(REGIONS), INPUT_SIZE, 16, seed=90210, split="heldout",
                      regions=REGIONS, raw=True, details=details)
    items = [Item(text, region, crop=crop) for crop, text, region in crops]
    texts = CxxReaderRunner(args.cxx_reader, args.model, args.models).read(items)
    hits = [t == i.text for t, i in zip(texts, items)]
    families = [family(i.region) for i in items]
    print(f"{sum(hits)} of {len(hits)} exact ({100 * sum(hits) / len(hits):.1f} %), region set per crop")
    print(table(details, hits, families))
    wrong = [n for n, h in enumerate(hits) if not h]
    sample = sorted(random.Random(7).sample(wrong, min(args.sample, len(wrong))))
    if args.sheet:
        contact_sheet([(items[n].crop, items[n].text, texts[n]) for n in sample], args.sheet)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            [{"sheet": sample.index(n) if n in sample else None, "index": n, "region": items[n].region,
              "want": items[n].text, "read": texts[n], **details[n]} for n in range(len(items))],
            ensure_ascii=False, indent=0) + "\n")


if __name__ == "__main__":
    main()
