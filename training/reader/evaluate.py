#!/usr/bin/python3
"""Measures a reader: exact plate text per region on held-out synthetic crops (fonts never
used in training), on the real development photos, and the speed on one core.

    evaluate.py --cxx-reader build/bin/reader_read --model fp32 --model int8 [--onnx models/...]
    evaluate.py --checkpoint ~/.cache/tavrin-anpr/training/reader/best.pt

--cxx-reader runs the shipped models in models/ through the project's own C++ reader
(bench/recognition/reader_read, built with -DTAVRIN_BUILD_BENCH=ON): its pre-processing,
its region masks and its decoder. --onnx runs a model file through ONNX Runtime's C++ API
(bench/ort_logits) with the reader's decoding re-done here, and times it on one thread;
--checkpoint runs a training checkpoint in torch. The real photos (../shared/data/real-dev)
are measurement data only; the script skips them when the folder is absent.
"""
import argparse
import csv
import json
import os
import pathlib
import subprocess
import sys
import tempfile
from collections import defaultdict

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "training"))
from plates.charsets import LATIN_EXTRA  # noqa: E402
from plates.fonts import script_of  # noqa: E402
from plates.render import REGIONS  # noqa: E402
from reader.dataset import fixed_set, preprocess  # noqa: E402
from reader.vocab import END, NATIONAL_MAPPINGS, VOCAB, detokenize, tokenize  # noqa: E402

REAL_DEV = ROOT.parent / "shared/data/real-dev"
if not REAL_DEV.exists():
    REAL_DEV = pathlib.Path("/work/shared/data/real-dev")
BENCH = ROOT / "training/reader/bench"
INPUT_SIZE = (64, 192)
CJK = {"korea", "china", "japan"}


class Item:
    """One crop to read: either a picture in memory or an image file with a box to cut out."""

    def __init__(self, text, region, crop=None, path=None, box=None, real_like=False, tail=False):
        self.text, self.region, self.crop, self.path, self.box = text, region, crop, path, box
        self.real_like = real_like  # a synthetic crop as large and sharp as the real ones
        self.tail = tail  # a synthetic crop that the training weighs as small or blurred

    def picture(self):
        if self.crop is None:
            img = Image.open(self.path).convert("RGB")
            self.crop = img.crop(self.box) if self.box else img
        return self.crop


def decode(logits: np.ndarray, allowed) -> str:
    """One crop's [T, C] scores to text, as the reader does for a region."""
    mask = np.zeros(logits.shape[1], np.float32)
    if allowed is None:
        mask[:] = 1
    else:
        mask[[k for k in allowed if k < logits.shape[1]]] = 1
    chosen = []
    for row in logits:
        p = np.exp(row - row.max())
        p /= p.sum()
        q = p * mask
        k = int(np.argmax(q if q.sum() > 0 else p))
        if k == END:
            break
        if k > 2:
            chosen.append(k)
    return detokenize(chosen)


class ScoreRunner:
    """Runners that give raw scores; decoding as the reader does."""

    def read(self, items, univ=False):
        batch = np.stack([preprocess(i.picture(), INPUT_SIZE) for i in items])
        return [decode(row, None if univ else NATIONAL_MAPPINGS.get(i.region))
                for row, i in zip(self.logits(batch), items)]


class TorchRunner(ScoreRunner):
    def __init__(self, path):
        import torch
        from reader.checkpoint import load_model
        torch.set_num_threads(3)
        self.torch, self.model = torch, load_model(path)
        self.name = f"checkpoint {pathlib.Path(path).name} (torch)"

    def logits(self, batch):
        with self.torch.no_grad():
            return np.concatenate([self.model(self.torch.from_numpy(batch[i:i + 128])).numpy()
                                   for i in range(0, len(batch), 128)])


def onnxruntime_dir() -> pathlib.Path:
    """The ONNX Runtime that scripts/setup.sh fetched, found as bench/build.sh finds it."""
    cache = os.environ.get("TAVRIN_CACHE_DIR") or pathlib.Path(
        os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "tavrin-anpr"
    return pathlib.Path(cache) / "onnxruntime-1.29.0"


def _tools():
    return pathlib.Path(subprocess.check_output(["bash", str(BENCH / "build.sh")], text=True).split()[-1])


class OrtRunner(ScoreRunner):
    def __init__(self, path):
        self.path = str(path)
        self.name = f"{pathlib.Path(path).name} (ONNX Runtime C++ API)"
        self.bin = _tools()

    def logits(self, batch):
        n, _, h, w = batch.shape
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = pathlib.Path(tmp, "in.f32"), pathlib.Path(tmp, "out.f32")
            np.ascontiguousarray(batch, np.float32).tofile(src)
            t, c = map(int, subprocess.check_output([str(self.bin / "ort_logits"), self.path, str(src), str(n),
                                                     str(h), str(w), str(dst)], text=True).split())
            return np.fromfile(dst, np.float32).reshape(n, t, c)

    def speed(self, h, w, rounds=5):
        """Milliseconds per crop on one thread, the best of several runs: on a shared machine
        the best run is the one least disturbed by other work."""
        best = {}
        for _ in range(rounds):
            out = subprocess.check_output([str(self.bin / "ort_bench"), self.path, str(h), str(w), "300"],
                                          text=True)
            for line in out.strip().splitlines():
                key, value = line.split(":")[0], float(line.split()[2])
                best[key] = min(best.get(key, value), value)
        return best


class CxxReaderRunner:
    """The project's C++ reader (reader_read) on the shipped models in models/."""

    def __init__(self, binary, model, models_dir=ROOT / "models"):
        self.binary, self.model, self.models_dir = str(binary), model, pathlib.Path(models_dir)
        self.name = f"{model} via the C++ reader ({self.models_dir}/tavrin_anpr_r_v17_{model}.dat)"

    def read(self, items, univ=False):
        with tempfile.TemporaryDirectory() as tmp:
            lines = []
            for n, item in enumerate(items):
                region = "univ" if univ else item.region
                if item.path is not None:
                    box = "\t".join(str(v) for v in item.box) if item.box else None
                    lines.append(f"{item.path}\t{region}" + (f"\t{box}" if box else ""))
                else:
                    path = pathlib.Path(tmp, f"{n}.png")
                    item.crop.save(path)
                    lines.append(f"{path}\t{region}")
            env = dict(os.environ, TAVRIN_ANPR_SHIPPED_MODELS=str(self.models_dir), TAVRIN_ANPR_HOME=tmp)
            out = subprocess.run([self.binary, self.model], input="\n".join(lines) + "\n", text=True,
                                 capture_output=True, env=env, check=True).stdout
        return [line.split("\t")[0] for line in out.splitlines()]


def synthetic_set(per_region):
    """The held-out crops; each knows whether it is as large and sharp as the real crops are
    (crop_measures.real_like), which a second, clearly named figure counts on its own."""
    from reader.crop_measures import real_like
    from reader.dataset import is_tail
    details = []
    items = fixed_set(per_region * len(REGIONS), INPUT_SIZE, 16, seed=90210, split="heldout",
                      regions=REGIONS, raw=True, details=details)
    return [Item(text, region, crop=crop, real_like=real_like(crop, rec), tail=is_tail(rec, crop.width))
            for (crop, text, region), rec in zip(items, details)]


def real_range_set(per_region, per_cjk_region):
    """The real-range held-out set: crops drawn with their degradations capped at what the real
    crops show (crop_measures.REAL_RANGE: no plate narrower than the real ones, no blur past
    theirs), held-out fonts, its own seed, and more crops for each CJK region so that one crop
    moves its figure by half a point at most. A separate figure beside the held-out set's."""
    from reader.crop_measures import REAL_RANGE
    counts = {r: per_cjk_region if r in CJK else per_region for r in REGIONS}
    regions = [r for k in range(max(counts.values())) for r in REGIONS if k < counts[r]]
    items = fixed_set(len(regions), INPUT_SIZE, 16, seed=60606, split="heldout", regions=regions, raw=True,
                      degrade_options=REAL_RANGE)
    return [Item(text, region, crop=crop) for crop, text, region in items]


def validation_sets():
    """The trainer's two validation sets (reader/train.py): the 768 crops of every run's figure
    since run 2 and the larger set that best.pt is chosen on since run 16, whose cached crops
    are already at the input size (the reader's resize leaves them as they are)."""
    from types import SimpleNamespace

    from reader.train import large_validation_set, validation_set
    shape = SimpleNamespace(input_size=INPUT_SIZE, slots=16)
    small = [Item(text, region, crop=crop) for crop, text, region in validation_set(shape, raw=True)]
    large = [Item(text, region, crop=Image.fromarray(image.permute(1, 2, 0).numpy()))
             for image, text, region in large_validation_set(shape)]
    return {f"validation ({len(small)} crops)": small, f"validation, larger set ({len(large)} crops)": large}


def real_train_eval_sets():
    """The eval rows of ../shared/data/real-train, each set read with its region (never
    trained on; the first real figures reported). Skipped when the folder is absent."""
    from reader.real_crops import REAL_TRAIN, SETS, eval_rows
    sets = {}
    for name, region in SETS.items():
        if (REAL_TRAIN / name / "labels.csv").exists():
            sets[f"{name} eval"] = [Item(text, region, path=path) for path, text, _ in eval_rows(REAL_TRAIN, [name])]
    return sets


def real_sets():
    sets = real_train_eval_sets()
    cn = REAL_DEV / "cn-crops"
    if (cn / "gt.csv").exists():
        rows = list(csv.DictReader(open(cn / "gt.csv", encoding="utf-8")))
        sets["cn-crops"] = [Item(r["plate"], "china", path=cn / "images" / r["file"]) for r in rows]
    br = REAL_DEV / "br-scenes"
    if (br / "gt.csv").exists():
        items = []
        for r in csv.DictReader(open(br / "gt.csv", encoding="utf-8")):
            x1, y1, x2, y2 = (float(r[k]) for k in ("x1", "y1", "x2", "y2"))
            w, h = int(r["img_w"]), int(r["img_h"])
            mx, my = 0.1 * (x2 - x1), 0.1 * (y2 - y1)
            box = (max(0, x1 - mx), max(0, y1 - my), min(w, x2 + mx), min(h, y2 + my))
            items.append(Item(r["plate"], "southamericabr", path=br / "images" / r["file"],
                              box=tuple(int(round(v)) for v in box)))
        sets["br-scenes (gt box + 10 %)"] = items
    return sets


def scene_figure(tv_anpr, models_dir, ocr_model, region="univ"):
    """br-scenes through the whole `tv-anpr read` (640p detector, default confidence): the
    share of scenes whose most confident plate reads exactly the labelled text, and the reads."""
    folder = REAL_DEV / "br-scenes"
    rows = list(csv.DictReader(open(folder / "gt.csv", encoding="utf-8")))
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp, "reads.json")
        env = dict(os.environ, TAVRIN_ANPR_SHIPPED_MODELS=str(models_dir), TAVRIN_ANPR_HOME=tmp)
        done = subprocess.run([str(tv_anpr), "read", str(folder / "images"), "--region", region, "--ocr-model",
                               ocr_model, "--json", str(out)], env=env, check=True, capture_output=True, text=True)
        # tv-anpr reports a picture it could not read (e.g. no detector file in a candidate
        # folder) and goes on: that is a broken measurement, not a scene read as nothing.
        failed = [line for line in done.stdout.splitlines() if ": Error: " in line]
        if failed:
            raise RuntimeError(f"tv-anpr read failed on {len(failed)} pictures with the models in {models_dir} "
                               f"(a candidate folder needs the detector files and scripts/update-model-catalog.py "
                               f"run on it): {failed[0]}")
        plates = json.loads(out.read_text(encoding="utf-8"))
    best = {}
    for plate in plates:
        name = pathlib.Path(plate["filename"]).name
        if name not in best or plate["bbox_conf"] > best[name]["bbox_conf"]:
            best[name] = plate
    reads = [best[r["file"]]["ocr_text"] if r["file"] in best else "" for r in rows]
    return 100 * sum(t == r["plate"] for t, r in zip(reads, rows)) / len(rows), reads


def exact(texts, items):
    per_region = defaultdict(lambda: [0, 0])
    for got, item in zip(texts, items):
        per_region[item.region][0] += got == item.text
        per_region[item.region][1] += 1
    return per_region


def error_profile(texts, items):
    """Where the wrong reads go wrong, over a whole set: the share of reads of the right length
    with a wrong character at each position, and the commonest (wanted, read) pairs."""
    same, wrong_at, pairs, short_long = 0, defaultdict(int), defaultdict(int), 0
    for got, item in zip(texts, items):
        if len(got) != len(item.text):
            short_long += 1
            continue
        same += 1
        for i, (g, want) in enumerate(zip(got, item.text)):
            if g != want:
                wrong_at[i] += 1
                pairs[(want, g)] += 1
    at = ", ".join(f"{i}: {100 * wrong_at[i] / max(1, same):.1f}" for i in sorted(wrong_at))
    common = ", ".join(f"{w}->{g} {n}" for (w, g), n in sorted(pairs.items(), key=lambda kv: -kv[1])[:8])
    return (f"  wrong length {short_long}; of {same} reads of the right length, % wrong per position: {at}\n"
            f"  commonest confusions (wanted->read): {common}")


def token_class(token: str) -> str:
    """What kind of plate token this is: "digit", "letter", or the script of a CJK token, with
    " name" for a vocabulary entry of several characters (a region or place name)."""
    if token.isdigit():
        return "digit"
    script = script_of(token)
    if script == "latin":
        return "letter"
    return f"{script} name" if len(token) > 1 else script


def token_errors(texts, items):
    """[wrong, seen] per family and token class, over the reads with as many tokens as the
    plate: separates errors in the script characters from those in digits and letters."""
    counts = defaultdict(lambda: defaultdict(lambda: [0, 0]))
    for got, item in zip(texts, items):
        want, read = tokenize(item.text), tokenize(got)
        if len(want) != len(read):
            continue
        for w, r in zip(want, read):
            entry = counts[family(item.region)][token_class(VOCAB[w])]
            entry[0] += w != r
            entry[1] += 1
    return counts


def family(region):
    return region if region in CJK else "latin"


def by_family(per_region):
    """exact()'s [hits, crops] per region summed per region family."""
    fam = defaultdict(lambda: [0, 0])
    for region, (hit, n) in per_region.items():
        fam[family(region)][0] += hit
        fam[family(region)][1] += n
    return fam


def subset_figure(r, key, texts, items, chosen, label):
    """Exact % per family over the items `chosen` picks, stored under `key` and printed after
    `label` (whose {n} becomes the number of those items)."""
    part = [(t, i) for t, i in zip(texts, items) if chosen(i)]
    fam = by_family(exact([t for t, _ in part], [i for _, i in part]))
    r[key] = {k: round(100 * h / n, 1) for k, (h, n) in sorted(fam.items())}
    print(f"  {label.format(n=len(part))}: " + ", ".join(f"{k} {v} % ({fam[k][1]})" for k, v in r[key].items()))


def measure(runner, synth, real, real_range=(), validation=None):
    r = {}
    print(f"== {runner.name}")
    for name, items in (validation or {}).items():
        texts = runner.read(items)
        r[f"{name} reads"] = texts  # for paired comparisons of two readers on the same crops
        fam = by_family(exact(texts, items))
        hit, n = (sum(v[k] for v in fam.values()) for k in (0, 1))
        r[name] = {"all": round(100 * hit / n, 2)} | {k: round(100 * h / m, 1) for k, (h, m) in sorted(fam.items())}
        print(f"{name}, exact %, region set per crop: " + ", ".join(f"{k} {v}" for k, v in r[name].items()))
    texts = runner.read(synth)
    per_region = exact(texts, synth)
    fam = by_family(per_region)
    r["synthetic"] = {k: round(100 * h / n, 1) for k, (h, n) in sorted(per_region.items())}
    r["synthetic_family"] = {k: round(100 * h / n, 1) for k, (h, n) in sorted(fam.items())}
    print(f"held-out synthetic (unseen fonts, {len(synth)} crops), exact %, region set per crop:")
    print("  " + ", ".join(f"{k} {v}" for k, v in r["synthetic"].items()))
    print("  families: " + ", ".join(f"{k} {v} %" for k, v in r["synthetic_family"].items()))
    from reader.crop_measures import REAL_LIKE_WIDTH
    subset_figure(r, "synthetic_real_like_family", texts, synth, lambda i: i.real_like,
                  f"real-like subset ({{n}} crops with the plate at least {REAL_LIKE_WIDTH} px wide and edges "
                  "as steep as 9 in 10 real crops)")
    from reader.dataset import TAIL_BLUR, TAIL_WIDTH
    tail = f"plate under {TAIL_WIDTH} px wide or blurred over {TAIL_BLUR:.0%} of its height"
    subset_figure(r, "synthetic_tail_family", texts, synth, lambda i: i.tail,
                  f"small or blurred ({tail}; {{n}} crops)")
    subset_figure(r, "synthetic_rest_family", texts, synth, lambda i: not i.tail,
                  "the rest (neither; {n} crops)")
    marked = [(t, i) for t, i in zip(texts, synth) if set(i.text) & set(LATIN_EXTRA)]
    r["synthetic_marked"] = round(100 * sum(t == i.text for t, i in marked) / max(1, len(marked)), 1)
    print(f"  plates with {' '.join(LATIN_EXTRA)} ({len(marked)} crops): {r['synthetic_marked']} %")
    if real_range:
        range_texts = runner.read(real_range)
        fam = by_family(exact(range_texts, real_range))
        r["synthetic_real_range_family"] = {k: round(100 * h / n, 1) for k, (h, n) in sorted(fam.items())}
        print(f"held-out synthetic, real-range set (degradations capped at what real crops show, "
              f"{len(real_range)} crops), exact %: " +
              ", ".join(f"{k} {v} % ({fam[k][1]})" for k, v in r["synthetic_real_range_family"].items()))
        tokens = token_errors(range_texts, real_range)
        r["synthetic_real_range_tokens_wrong"] = {
            f: {c: round(100 * bad / n, 1) for c, (bad, n) in sorted(tokens[f].items())} for f in sorted(CJK)}
        print("  CJK tokens wrong in reads of the right length, % (tokens): " + "; ".join(
            f"{f} " + ", ".join(f"{c} {100 * bad / n:.1f} ({n})" for c, (bad, n) in sorted(tokens[f].items()))
            for f in sorted(CJK)))
    univ = exact(runner.read(synth, univ=True), synth)
    r["synthetic_univ"] = round(100 * sum(h for h, _ in univ.values()) / len(synth), 1)
    print(f"  all crops with region univ (every character allowed): {r['synthetic_univ']} %")
    for name, items in real.items():
        texts = runner.read(items)
        r[f"{name} reads"] = texts
        hit, n = next(iter(exact(texts, items).values()))
        r[name] = round(100 * hit / n, 1)
        print(f"{name}: {r[name]} % exact of {n}")
        print(error_profile(texts, items))
    if not real:
        print("real-dev photos absent: skipped")
    if isinstance(runner, OrtRunner):
        r["ms_per_crop_one_core"] = runner.speed(*INPUT_SIZE)
        print(f"speed, one core (ONNX Runtime C++, best of 5, load average {os.getloadavg()[0]:.0f}): " +
              ", ".join(f"{k} {v:.2f} ms per crop" for k, v in r["ms_per_crop_one_core"].items()))
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cxx-reader", help="path of the reader_read program")
    ap.add_argument("--model", action="append", default=[], help="fp32 or int8, with --cxx-reader")
    ap.add_argument("--models", default=str(ROOT / "models"),
                    help="folder of the reader files for --cxx-reader (a candidate from ship.py --models)")
    ap.add_argument("--onnx", action="append", default=[], help="ONNX model file (repeatable)")
    ap.add_argument("--checkpoint", action="append", default=[])
    ap.add_argument("--per-region", type=int, default=60, help="synthetic crops per internal region")
    ap.add_argument("--real-range", type=int, nargs=2, default=(40, 200), metavar=("PER_REGION", "PER_CJK"),
                    help="crops per region and per CJK region of the real-range set (0 0: skip it)")
    ap.add_argument("--no-validation", action="store_true", help="skip the trainer's validation sets")
    ap.add_argument("--tv-anpr", help="the tv-anpr program: with --cxx-reader also reads br-scenes whole")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    runners = [CxxReaderRunner(args.cxx_reader, m, args.models) for m in args.model] if args.cxx_reader else []
    runners += [OrtRunner(p) for p in args.onnx] + [TorchRunner(p) for p in args.checkpoint]
    if not runners:
        ap.error("give --cxx-reader with --model, --onnx or --checkpoint")
    synth, real = synthetic_set(args.per_region), real_sets()
    real_range = real_range_set(*args.real_range) if any(args.real_range) else []
    validation = {} if args.no_validation else validation_sets()
    report = {runner.name: measure(runner, synth, real, real_range, validation) for runner in runners}
    for runner in runners:
        if args.tv_anpr and isinstance(runner, CxxReaderRunner) and (REAL_DEV / "br-scenes").exists():
            figure, reads = scene_figure(args.tv_anpr, runner.models_dir, runner.model)
            report[runner.name].update({"br-scenes whole": round(figure, 1), "br-scenes whole reads": reads})
            print(f"{runner.name}: br-scenes through tv-anpr read (640p, region univ, most confident plate): "
                  f"{figure:.1f} % exact")
        scenes, crops = REAL_DEV.parent / "real-scenes/oi-scenes", REAL_DEV.parent / "real-train/oi-crops"
        if args.tv_anpr and isinstance(runner, CxxReaderRunner) and scenes.exists() and crops.exists():
            from reader.scene_reads import eval_plates, read_scenes, score
            plates = eval_plates(scenes, crops)
            env = dict(os.environ, TAVRIN_ANPR_SHIPPED_MODELS=str(runner.models_dir))
            got = score(plates, read_scenes(args.tv_anpr, scenes, plates, env,
                                            ["--region", "univ", "--ocr-model", runner.model]))
            report[runner.name].update({"oi-scenes whole": round(got["share"], 1),
                                        "oi-scenes whole, found plates": round(got["share_found"], 1),
                                        "oi-scenes whole reads": got["reads"]})
            print(f"{runner.name}: oi-scenes eval photos through tv-anpr read (640p, region univ), plates with "
                  f"a known text: {got['read']} of {got['plates']} read exactly ({got['share']:.1f} %), "
                  f"{got['found']} found ({got['share_found']:.1f} % of those read)")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(report, indent=1, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
