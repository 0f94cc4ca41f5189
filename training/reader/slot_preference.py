#!/usr/bin/python3
"""Sweeps the slot preference of a reader that reads through both heads (model.more_confident:
the CTC reading is taken only when it is surer by the preference, in log confidence): each
checkpoint's slot and CTC scores are computed once, then combined at every value.

    slot_preference.py CHECKPOINT [CHECKPOINT...] [--values 0,0.1,...] [--eval | --hold-back S] [--json F]

Figures, exact text with each set's region mask: the split=train rows of
../shared/data/real-train per set and pooled (what a preference is chosen on), the trainer's
larger synthetic validation set per family (CJK plates read worse through the CTC head). With
--eval the eval splits in place of the train rows (to confirm a choice, never to make it); with
--hold-back S only the training rows a run kept from training (train.py --hold-back S): rows a
network trained on favour whichever head fits them best, the slots. Choose the value here,
then export it with ship.py --slot-preference.
"""
import argparse
import json
import pathlib
import sys

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
from reader.checkpoint import load_model  # noqa: E402
from reader.dataset import preprocess  # noqa: E402
from reader.evaluate import INPUT_SIZE, Item, decode, family, real_train_eval_sets  # noqa: E402
from reader.model import collapse_ctc, read_confidence  # noqa: E402
from reader.real_crops import REAL_TRAIN, SETS, held_back_rows, train_rows  # noqa: E402
from reader.vocab import NATIONAL_MAPPINGS  # noqa: E402

DEFAULT_VALUES = (0.0, 0.1, 0.25, 0.35, 0.5, 0.75, 1.0)


def head_readings(model, images, regions, batch=128):
    """Per crop: the slot reading, the CTC reading (each decoded with its region's mask) and
    how much surer, in log confidence, the CTC reading is than the slots'."""
    slot_texts, ctc_texts, gains = [], [], []
    with torch.no_grad():
        for i in range(0, len(images), batch):
            x = torch.as_tensor(np.stack(images[i:i + batch]))
            f = model.features(x)
            slots, ctc = model.decode(f), collapse_ctc(model.ctc_scores(f), model.slots)
            gains += (read_confidence(ctc) - read_confidence(slots)).tolist()
            for s, c, region in zip(slots.numpy(), ctc.numpy(), regions[i:i + batch]):
                allowed = NATIONAL_MAPPINGS.get(region)
                slot_texts.append(decode(s, allowed))
                ctc_texts.append(decode(c, allowed))
    return slot_texts, ctc_texts, np.array(gains)


def exact_by_preference(slot_texts, ctc_texts, gains, truths, values):
    """{value: per-crop hits (bool array)} of the combined reading: the CTC text where the CTC
    reading is surer than the slots' by more than the value, as the exported graph chooses."""
    slot_hit = np.array([t == w for t, w in zip(slot_texts, truths)])
    ctc_hit = np.array([t == w for t, w in zip(ctc_texts, truths)])
    return {v: np.where(gains > v, ctc_hit, slot_hit) for v in values}


def groups(split, hold_back=0.0):
    """(name, images, texts, regions, family per crop or None) of every set the sweep reads:
    the real-train rows of `split` per set (with `hold_back`, the held-back training rows
    only), then the larger synthetic validation set."""
    from types import SimpleNamespace

    from reader.train import large_validation_set
    out = eval_groups() if split == "eval" else []
    for name, region in SETS.items() if split == "train" else ():
        if (REAL_TRAIN / name / "labels.csv").exists():
            rows = held_back_rows(REAL_TRAIN, [name], hold_back) if hold_back else train_rows(REAL_TRAIN, [name])
            images = [preprocess(Item(t, region, path=p).picture(), INPUT_SIZE) for p, t in rows]
            out.append((f"{name} train", images, [t for _, t in rows], [region] * len(rows), None))
    large = large_validation_set(SimpleNamespace(input_size=INPUT_SIZE, slots=16))
    out.append(("synthetic (larger set)", [im.numpy().astype(np.float32) / 255.0 for im, _, _ in large],
                [t for _, t, _ in large], [r for _, _, r in large], [family(r) for _, _, r in large]))
    return out


def eval_groups():
    return [(name, [preprocess(i.picture(), INPUT_SIZE) for i in items], [i.text for i in items],
             [i.region for i in items], None) for name, items in real_train_eval_sets().items()]


def sweep(model, sets, values):
    """{set (or set/family): {value: exact %}} and, over the sets named "... train", "pooled train"."""
    table, pooled = {}, {}
    for name, images, texts, regions, fams in sets:
        hits = exact_by_preference(*head_readings(model, images, regions), texts, values)
        table[name] = {v: 100 * h.mean() for v, h in hits.items()}
        if fams is not None:
            fams = np.array(fams)
            cjk = fams != "latin"
            table[f"{name} CJK"] = {v: 100 * h[cjk].mean() for v, h in hits.items()}
            table[f"{name} latin"] = {v: 100 * h[~cjk].mean() for v, h in hits.items()}
        split = name.rsplit(" ", 1)[-1]
        if split in ("train", "eval"):
            pooled.setdefault(f"pooled {split}", []).append(hits)
    for key, parts in pooled.items():
        table[key] = {v: 100 * np.concatenate([h[v] for h in parts]).mean() for v in values}
    return table


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("checkpoint", nargs="+")
    ap.add_argument("--values", default=",".join(str(v) for v in DEFAULT_VALUES))
    ap.add_argument("--eval", action="store_true", help="the eval splits instead of the train rows (to confirm a choice)")
    ap.add_argument("--hold-back", type=float, default=0.0,
                    help="read only the training rows a run held back (train.py --hold-back)")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args(argv[1:])
    torch.set_num_threads(3)
    values = [float(v) for v in args.values.split(",")]
    if args.eval and args.hold_back:
        ap.error("--eval and --hold-back read different rows: give one")
    sets = groups("eval" if args.eval else "train", args.hold_back)
    result = {}
    for path in args.checkpoint:
        table = sweep(load_model(path), sets, values)
        result[path] = {k: {str(v): round(x, 2) for v, x in row.items()} for k, row in table.items()}
        print(path)
        print(f"  {'preference':28s}" + "".join(f"{v:>8g}" for v in values))
        for k, row in table.items():
            print(f"  {k:28s}" + "".join(f"{row[v]:8.2f}" for v in values))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(result, indent=1) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
