#!/usr/bin/python3
"""Compares two readers crop by crop on the trainer's validation sets and the real sets, from
the figures that evaluate.py --json wrote for each (their reads are kept there):

    compare_reads.py A.json B.json

For each set: both exact figures, the crops only one of them reads right, and the noise of the
difference (one standard error of a paired comparison, sqrt(discordant) / crops): on the same
crops only the crops the two readers disagree on move the difference.
"""
import json
import math
import pathlib
import sys


def paired(a_right, b_right):
    """(A's exact share, B's, crops only A reads right, crops only B reads right, standard error
    of B minus A) for two lists of per-crop right or wrong on the same crops."""
    if len(a_right) != len(b_right) or not a_right:
        raise ValueError("the two readers must have read the same, non-empty set")
    n = len(a_right)
    only_a = sum(a and not b for a, b in zip(a_right, b_right))
    only_b = sum(b and not a for a, b in zip(a_right, b_right))
    return sum(a_right) / n, sum(b_right) / n, only_a, only_b, math.sqrt(only_a + only_b) / n


def set_texts():
    """The texts of evaluate.py's validation and real sets, by the names it stores reads under."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
    from reader.evaluate import real_sets, validation_sets
    sets = validation_sets() | real_sets()
    texts = {f"{name} reads": [i.text for i in items] for name, items in sets.items()}
    for name, items in sets.items():
        if name.startswith("br-scenes"):  # the same scenes, read whole through tv-anpr read
            texts["br-scenes whole reads"] = [i.text for i in items]
    return texts


def main(argv):
    if len(argv) != 3:
        print("usage: compare_reads.py A.json B.json")
        return 2
    a, b = (next(iter(json.load(open(p, encoding="utf-8")).values())) for p in argv[1:])
    for key, truth in set_texts().items():
        if key not in a or key not in b:
            continue
        pa, pb, only_a, only_b, se = paired([r == t for r, t in zip(a[key], truth)],
                                            [r == t for r, t in zip(b[key], truth)])
        print(f"{key[:-6]}: A {100 * pa:.2f} %, B {100 * pb:.2f} %, B - A {100 * (pb - pa):+.2f} points "
              f"(only A right {only_a}, only B right {only_b}; one standard error {100 * se:.2f} points)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
