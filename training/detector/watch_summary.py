"""One row per measured checkpoint of a watch.sh log, each run below the shipped file's
figures at its size.

  cd training/detector && /usr/bin/python3 watch_summary.py ~/.cache/tavrin-anpr/training/detector/logs/watch-s14.log

Columns: held-out recall, recall on plates from 2.5 % of the picture width and false boxes
per scene at 0.25 (evaluate.py); validation recall and false boxes, br-scenes found and
other boxes, at 0.25 and at the shipped file's validation false-box rate (operating_point.py); misses as box off / low score / nothing and the median IoU of boxes
on plates under 16 px, and the held-out false boxes per scene by what they sit on: text
distractors, vehicle parts, plates, the rest (miss_analysis.py). A block cut short (a watch stopped mid-measure)
leaves its missing figures empty.
"""
import argparse
import re
from pathlib import Path

HEADER = re.compile(r"^== (\d\d:\d\d) \S*/([\w.-]+)-step(\d+)\.pt$", re.M)
NUM = r"([\d.]+)"
FIGURES = {
    "heldout": rf"synthetic held-out \d+p: .*?recall {NUM} %.*?false boxes per scene {NUM}",
    "wide": rf"recall on plates >= 2.5 % of the picture width: {NUM} %",
    "val": (rf"candidate at 0\.25: validation recall {NUM} % \(\d+ plates\), false boxes per scene {NUM}"
            rf"(?:; br-scenes found {NUM} %, other boxes per scene {NUM})?"),
    "equal": (rf"candidate at {NUM}: validation recall {NUM} % \(\d+ plates\), false boxes per scene {NUM}; "
              rf"br-scenes found {NUM} %, other boxes per scene {NUM}\n"
              r"  candidate at the reference's validation false-box rate"),
    "misses": r"misses: box off (\d+), low score (\d+), nothing (\d+)",
    "fit": rf"< 16 px median IoU {NUM}",
    "reference": (rf"reference at 0\.25: validation recall {NUM} % \(\d+ plates\), false boxes "
                  rf"per scene {NUM}; br-scenes found {NUM} %, other boxes per scene {NUM}"),
}
COLUMNS = [  # heading, figure, index in it, width
    ("held-out", "heldout", 0, 8), (">=2.5%", "wide", 0, 6), ("false", "heldout", 1, 5),
    ("val@0.25", "val", 0, 8), ("false", "val", 1, 5), ("br", "val", 2, 5), ("other", "val", 3, 5),
    ("equal thr", "equal", 0, 9), ("val", "equal", 1, 5), ("false", "equal", 2, 5),
    ("br", "equal", 3, 5), ("other", "equal", 4, 5), ("fit<16", "fit", 0, 6),
]


FALSE_KIND = re.compile(rf"^ +([\w :-]+?): +\d+ \({NUM} per scene\)", re.M)


def false_by_kind(block: str) -> tuple[str, ...] | None:
    """The miss analysis's false boxes per scene summed as text / vehicle / plate / other,
    or None when the block has no such lines (a log from before they were named)."""
    kinds = FALSE_KIND.findall(block)
    if not any(k.startswith("text: ") for k, _ in kinds):
        return None
    sums = [0.0] * 4
    for kind, per_scene in kinds:
        group = 0 if kind.startswith("text: ") else 1 if kind == "vehicle part" else \
            2 if kind.startswith("plate: ") else 3
        sums[group] += float(per_scene)
    return tuple(f"{v:.3f}" for v in sums)


def parse(text: str) -> list[dict]:
    """The checkpoints' figures in log order, each a dict of tuples of strings; "reference"
    is the shipped file's at the checkpoint's size (validation recall and false boxes,
    br-scenes found and other boxes)."""
    heads = list(HEADER.finditer(text))
    rows = []
    for head, nxt in zip(heads, heads[1:] + [None]):
        block = text[head.end():nxt.start() if nxt else len(text)]
        row = {"time": head.group(1), "run": head.group(2), "step": int(head.group(3))}
        for name, pattern in FIGURES.items():
            if m := re.search(pattern, block):
                row[name] = m.groups()
        if kinds := false_by_kind(block):
            row["kinds"] = kinds
        rows.append(row)
    return rows


def table(rows: list[dict]) -> str:
    def line(name, step, cells, misses, kinds=""):
        return f"{name:<10}{step:>6} | " + " ".join(f"{c:>{w}}" for c, (_, _, _, w) in zip(cells, COLUMNS)) \
            + f" | {misses:<8} | {kinds}"

    lines = [line("run", "step", [c[0] for c in COLUMNS], "misses off/low/none",
                  "false text/vehicle/plate/other")]
    for run in sorted({r["run"] for r in rows}):
        mine = sorted((r for r in rows if r["run"] == run), key=lambda r: r["step"])
        if ref := next((r["reference"] for r in mine if "reference" in r), None):
            v, f, b, o = ref
            lines.append(line("shipped", "", ["", "", "", v, f, b, o, "", "", "", b, o, ""], ""))
        for r in mine:
            cells = [(r[name][i] or "") if name in r else "" for _, name, i, _ in COLUMNS]
            lines.append(line(run, r["step"], cells, "/".join(r.get("misses", ())),
                              "/".join(r.get("kinds", ()))))
    return "\n".join(line.rstrip() for line in lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log", type=Path, help="a watch.sh log")
    ap.add_argument("--run", help="only this run (the checkpoint name before -stepN)")
    args = ap.parse_args()
    rows = parse(args.log.read_text())
    if args.run:
        rows = [r for r in rows if r["run"] == args.run]
    print(table(rows))


if __name__ == "__main__":
    main()
