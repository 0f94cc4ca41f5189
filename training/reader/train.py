#!/usr/bin/python3
"""Trains the plate reader on synthetic crops, on the CPU, resumable across sessions.

    nice -n 10 env OPENBLAS_NUM_THREADS=1 /usr/bin/python3 training/reader/train.py --minutes 90

Checkpoints go to ~/.cache/tavrin-anpr/training/reader/ (last.pt every five minutes, best.pt
when the exact-match rate on the larger held-out-font validation set improves). A run resumes from last.pt when it exists, else
warm-starts from the committed compact weights (training/reader/weights/reader.weights), else
starts from scratch. The recipe (seeds, schedule, data mix) is recipe.md beside this file.
"""
import argparse
import json
import math
import multiprocessing
import pathlib
import sys
import time

import torch
import torch.nn.functional as F
from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from reader import checkpoint  # noqa: E402
from reader.dataset import (IGNORE, REAL_LOOK_SHARE, SMALL_TIGHT_SHARE_CHINA, TWO_ROW_SHARE,  # noqa: E402
                            SyntheticPlates, fixed_set)
from reader.model import OUTPUTS  # noqa: E402
from reader.real_crops import REAL_TRAIN, SETS as REAL_SETS  # noqa: E402
from reader.vocab import BLANK, END, INDEX  # noqa: E402
from plates.charsets import CHINA_PROVINCES, CHINA_SPECIALS  # noqa: E402

CACHE = pathlib.Path.home() / ".cache/tavrin-anpr/training/reader"
COMPACT = pathlib.Path(__file__).resolve().parent / "weights/reader.weights"


def greedy_text(logits, allowed=None):
    """Decode [N, T, C] like the reader: argmax per slot over the region's classes (`allowed`,
    class indices; None reads like region "univ", every class), stop at the end."""
    from reader.vocab import detokenize
    if allowed is not None:
        mask = torch.full((logits.shape[-1],), float("-inf"))
        mask[[k for k in allowed if k < logits.shape[-1]]] = 0.0
        logits = logits + mask
    out = []
    for row in logits.argmax(-1).tolist():
        keep = []
        for k in row:
            if k == END:
                break
            if k > END:
                keep.append(k)
        out.append(detokenize(keep))
    return out


def validation_set(model, raw=False):
    """The held-out-font crops of every run's validation figure since run 2 (best.pt was chosen
    on it until run 15; one crop is 0.13 points); with raw=True the crops as pictures."""
    return fixed_set(768, model.input_size, model.slots, seed=4242, split="heldout", raw=raw)


# The larger validation set that best.pt is chosen on since run 16: drawn like the one above
# (held-out fonts, the default family mix, full strength) with its own seed, so that one crop
# is 0.03 points instead of 0.13.
LARGE_VALIDATION = (3072, 4343)


def large_validation_set(model, cache=CACHE, size=LARGE_VALIDATION):
    """(uint8 image tensor, text, region) per crop, rendered once and kept in `cache`: the crops
    are the reader's 0..1 input times 255, which uint8 holds exactly and in a quarter of the
    space (evaluate divides again)."""
    n, seed = size
    h, w = model.input_size
    path = pathlib.Path(cache) / f"validation-{n}-seed{seed}-{h}x{w}-{model.slots}.pt"
    if not path.exists():
        items = fixed_set(n, model.input_size, model.slots, seed=seed, split="heldout")
        images = torch.stack([x for x, _, _ in items]).mul(255).round().to(torch.uint8)
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = pathlib.Path(str(path) + ".tmp")
        torch.save({"images": images, "texts": [t for _, t, _ in items],
                    "regions": [r for _, _, r in items]}, tmp)
        tmp.replace(path)
    stored = torch.load(path)
    return list(zip(stored["images"], stored["texts"], stored["regions"]))


def evaluate(model, val, batch=128, allowed=None):
    model.eval()
    hits = 0
    with torch.no_grad():
        for i in range(0, len(val), batch):
            chunk = val[i:i + batch]
            images = torch.stack([c[0] for c in chunk])
            if images.dtype == torch.uint8:
                images = images.float() / 255.0
            texts = greedy_text(model(images), allowed)
            hits += sum(t == c[1] for t, c in zip(texts, chunk))
    model.train()
    return hits / len(val)


def real_eval_sets(model, root, names):
    """The eval rows of the real sets as {set: (crops, allowed classes)}, read with each set's
    region: measured for choosing checkpoints, never trained on."""
    from reader.dataset import preprocess
    from reader.real_crops import SETS, eval_rows
    from reader.vocab import NATIONAL_MAPPINGS
    out = {}
    for name in names:
        crops = []
        for path, text, _ in eval_rows(root, [name]):
            with Image.open(path) as im:
                crops.append((torch.from_numpy(preprocess(im, model.input_size)), text, name))
        if crops:  # a set made for training only (detector crops) has no eval rows
            out[name] = (crops, NATIONAL_MAPPINGS.get(SETS.get(name, "univ")))
    return out


def real_figures(model, sets):
    """Exact share per real eval set and over all their crops pooled."""
    per_set = {name: evaluate(model, crops, allowed=allowed) for name, (crops, allowed) in sets.items()}
    total = sum(len(crops) for crops, _ in sets.values())
    pooled = sum(per_set[name] * len(crops) for name, (crops, _) in sets.items()) / max(1, total)
    return per_set, pooled


def selection_score(large, real_pooled):
    """What best.pt is chosen on: the larger synthetic set alone, or with real eval sets the
    mean of it and their pooled figure, so that neither real nor synthetic reading is traded
    away unseen."""
    return large if real_pooled is None else 0.5 * (large + real_pooled)


def ema_update(avg, current, n):
    """Exponential moving average whose decay grows to 0.999, so early averages do not lag."""
    decay = min(0.999, (1.0 + float(n)) / (10.0 + float(n)))
    return decay * avg + (1.0 - decay) * current


def lr_at(step, base, warmup, total):
    if step < warmup:
        return base * (step + 1) / warmup
    progress = min(1.0, (step - warmup) / max(1, total - warmup))
    return base * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress)))


def weighted_losses(logits, ctc_logits, slot_targets, ctc_targets, lengths, weights):
    """Slot cross-entropy and CTC loss with a weight per crop, each normalised by the weights so
    that equal weights give torch's plain means (cross-entropy over the slots in use, CTC per
    target token averaged over the batch)."""
    n, t, c = logits.shape
    weights = weights.to(logits.dtype)
    ce = F.cross_entropy(logits.reshape(-1, c), slot_targets.reshape(-1), ignore_index=IGNORE,
                         reduction="none").reshape(n, t)
    used = (slot_targets != IGNORE).to(logits.dtype)
    loss_slots = (ce * weights[:, None]).sum() / (used * weights[:, None]).sum()
    log_probs = ctc_logits.log_softmax(-1)
    flat = torch.cat([tg[:k] for tg, k in zip(ctc_targets, lengths)])
    per_crop = F.ctc_loss(log_probs, flat, torch.full((n,), log_probs.shape[0]), lengths, blank=BLANK,
                          reduction="none", zero_infinity=True)
    loss_ctc = (per_crop / lengths.to(logits.dtype).clamp(min=1) * weights).sum() / weights.sum()
    return loss_slots, loss_ctc


# Class indices of the Han characters of Chinese plates: a crop whose text holds one is a
# Chinese plate (the real sets are all Latin-script, so these are synthetic crops).
CHINESE_CLASSES = sorted(INDEX[c] for c in CHINA_PROVINCES + CHINA_SPECIALS)


def chinese_crops(slot_targets):
    """Which crops of a batch are Chinese plates, by their targets (no draw of the stream moves)."""
    return torch.isin(slot_targets, torch.tensor(CHINESE_CLASSES)).any(1)


def distillation_loss(student, teacher, slot_targets, chosen, temperature):
    """KL divergence from the teacher's slot distributions to the student's at `temperature`,
    over the slots in use of the `chosen` crops, times temperature squared (so its gradients
    stay on the scale of a hard-label loss), normalised like the slot cross-entropy: by every
    slot in use in the batch. `teacher` holds the chosen crops' scores only."""
    used = slot_targets != IGNORE
    mask = used[chosen]
    if not mask.any():
        return student.sum() * 0.0
    t = (teacher[mask] / temperature).log_softmax(-1)
    s = (student[chosen][mask] / temperature).log_softmax(-1)
    kl = F.kl_div(s, t, log_target=True, reduction="sum")
    return kl * temperature ** 2 / used.sum()


def province_errors(model, crops):
    """(wrong, read) first characters over the Chinese crops of a list of (image, text, region)
    whose read has the right length: the province character, which drifts on small real crops
    while the other positions hold."""
    chinese = [c for c in crops if c[2] == "china"]
    model.eval()
    wrong = read = 0
    with torch.no_grad():
        for i in range(0, len(chinese), 128):
            chunk = chinese[i:i + 128]
            images = torch.stack([c[0] for c in chunk])
            if images.dtype == torch.uint8:
                images = images.float() / 255.0
            for got, (_, text, _) in zip(greedy_text(model(images)), chunk):
                if len(got) == len(text):
                    read += 1
                    wrong += got[0] != text[0]
    model.train()
    return wrong, read


def new_run_start(path, curriculum_steps):
    """Network, step and best validation figure for a new run (fresh optimiser and lr schedule)
    on the weights of a checkpoint or of a compact weights file. Compact files written before
    they recorded their step start at full degradation strength."""
    ck = torch.load(path, map_location="cpu")
    step = ck.get("step") or curriculum_steps
    # best.pt is replaced only by a better network; compact weights carry no figure.
    return checkpoint.load_model(path).train(), step, ck.get("best", 0.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--batch", type=int, default=96)
    ap.add_argument("--lr", type=float, default=1.5e-3)
    ap.add_argument("--total-steps", type=int, default=60000,
                    help="length of the lr schedule, counted from the step the run began at")
    ap.add_argument("--curriculum-steps", type=int, default=8000, help="steps to full degradation")
    ap.add_argument("--ctc-weight", type=float, default=0.5)
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--out", default=str(CACHE))
    ap.add_argument("--fresh", action="store_true", help="ignore checkpoints and compact weights")
    ap.add_argument("--init", help="start a new run (fresh optimiser and lr schedule) from the "
                    "weights of this checkpoint, e.g. an earlier best.pt; last.pt is replaced")
    ap.add_argument("--grow", type=json.loads, metavar="JSON",
                    help="with --init: grow the network first, e.g. '{\"widths\": [32, 80, 128], "
                    "\"blocks\": [2, 3, 4]}' (reader/grow.py; starts as the same function)")
    ap.add_argument("--warmup", type=int, default=500, help="lr warm-up steps of a new schedule")
    ap.add_argument("--crops-per-plate", type=int, default=2,
                    help="degraded crops cut from each rendered plate (rendering costs the most)")
    ap.add_argument("--real-share", type=float, default=0.0,
                    help="share of each batch taken from real crops (split=train rows only)")
    ap.add_argument("--real-sets", default=",".join(REAL_SETS),
                    help="comma-separated real sets under --real-root to train on and measure")
    ap.add_argument("--real-root", default=str(REAL_TRAIN), help="folder of the real sets")
    ap.add_argument("--real-weights", default="", metavar="SET=W,...",
                    help="how often each real set's rows are drawn against the others', e.g. "
                    "'eu2-crops=4,web-crops=2' (sets not named weigh 1)")
    ap.add_argument("--hold-back", type=float, default=0.0,
                    help="share of the real training rows (by plate text) kept from training, to choose "
                    "on with slot_preference.py --hold-back; only clean from weights that never saw them")
    ap.add_argument("--real-augment", type=float, default=1.0,
                    help="strength of the real crops' augmentation, 0 (none) to 1")
    ap.add_argument("--output", choices=OUTPUTS, default=None,
                    help="which head the reader reads through and best.pt is chosen on: the slots or "
                    "the CTC reading collapsed into slots (default: the checkpoint's, else slots)")
    ap.add_argument("--detector-sets", default="", metavar="SET,...",
                    help="real sets whose crops are a detector's own boxes (detector_crops.py): "
                    "their boxes are not moved by the augmentation")
    ap.add_argument("--china-small", type=float, default=SMALL_TIGHT_SHARE_CHINA,
                    help="share of the synthetic Chinese plates cut as small tight thumbnails")
    ap.add_argument("--latin-synthetic", type=float, default=1.0,
                    help="scale of the Latin-script families in the synthetic part's mix (the real "
                    "crops are all Latin-script plates; below 1 the synthetic part leans to CJK)")
    ap.add_argument("--real-look", type=float, default=REAL_LOOK_SHARE,
                    help="share of synthetic plates dressed as real ones (plates/real_look.py)")
    ap.add_argument("--two-row", type=float, default=TWO_ROW_SHARE,
                    help="share of the dressed European plates drawn square in two rows")
    ap.add_argument("--distill", metavar="WEIGHTS",
                    help="a teacher reader (checkpoint or compact weights, e.g. the shipped "
                    "weights/reader.weights) whose slot scores the synthetic Chinese crops of each "
                    "batch are also trained towards (off by default)")
    ap.add_argument("--distill-weight", type=float, default=1.0,
                    help="weight of the distillation term against the slot cross-entropy")
    ap.add_argument("--distill-temperature", type=float, default=2.0,
                    help="temperature of the teacher's and the student's slot distributions")
    args = ap.parse_args()
    if args.distill_weight < 0 or args.distill_temperature <= 0:
        ap.error("--distill-weight must be 0 or more and --distill-temperature above 0")
    real_names = [n for n in args.real_sets.split(",") if n]
    from reader.real_crops import parse_set_weights
    try:
        set_weights = parse_set_weights(args.real_weights, real_names)
    except ValueError as e:
        ap.error(str(e))
    detector_sets = [n for n in args.detector_sets.split(",") if n]
    if set(detector_sets) - set(real_names):
        ap.error(f"--detector-sets {args.detector_sets}: name sets of --real-sets")
    if not 0.0 <= args.china_small <= 1.0:
        ap.error(f"--china-small {args.china_small} is outside 0..1")
    if not 0.0 <= args.hold_back < 1.0:
        ap.error(f"--hold-back {args.hold_back} is outside 0 (none) to below 1")

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    log = open(out / "train.log", "a", buffering=1)

    def say(msg):
        line = f"{time.strftime('%H:%M:%S')} {msg}"
        print(line, flush=True)
        log.write(line + "\n")

    if args.grow and not args.init:
        ap.error("--grow needs --init")
    step, best, origin, best_large, best_score = 0, 0.0, 0, None, None
    last = out / "last.pt"
    # Where the weights come from, in order of precedence.
    if args.init:
        start = "init"
    elif last.exists() and not args.fresh:
        start = "resume"
    elif COMPACT.exists() and not args.fresh:
        start = "compact"
    else:
        start = "scratch"
    if start in ("init", "compact"):
        # A new schedule on trained weights: the lr warms up again from the run's first step.
        model, step, best = new_run_start(args.init or COMPACT, args.curriculum_steps)
        origin = step
        if args.grow:
            from reader.grow import grow
            model = grow(model, args.grow).train()
            # A grown network is measured afresh: its first evaluation sets the bar for best.pt.
            best = 0.0
        say(f"new run from the weights of {args.init or COMPACT} at step {step}, "
            f"architecture {checkpoint.arch_of(model)}")
    elif start == "resume":
        ck = torch.load(last, map_location="cpu")
        model = checkpoint.build_model(ck.get("arch"))
    else:
        model = checkpoint.build_model()
    if args.output:
        checkpoint.with_output(model, args.output)
    ema = torch.optim.swa_utils.AveragedModel(model, avg_fn=ema_update)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=0.02)
    if start == "resume":
        model.load_state_dict(ck["model"])
        ema.load_state_dict(ck["ema"])
        opt.load_state_dict(ck["optimizer"])
        step, best, origin = ck["step"], ck.get("best", 0.0), ck.get("origin", 0)
        best_large, best_score = ck.get("best_large"), ck.get("best_score")
        say(f"resumed from {last} at step {step} (best {best:.3f}, schedule from step {origin})")
    elif start == "scratch":
        say("starting from scratch")
        best_large = 0.0

    teacher = None
    if args.distill:
        teacher = checkpoint.load_model(args.distill).eval().requires_grad_(False)
        say(f"distilling the synthetic Chinese crops' slot scores from {args.distill} "
            f"(weight {args.distill_weight}, temperature {args.distill_temperature})")

    strength = multiprocessing.Value("d", min(1.0, 0.15 + step / args.curriculum_steps))
    data = SyntheticPlates(model.input_size, model.slots, seed=args.seed + step, strength=strength,
                           crops_per_plate=args.crops_per_plate, real_look_share=args.real_look,
                           latin_scale=args.latin_synthetic, two_row_share=args.two_row,
                           china_small_share=args.china_small)
    if args.real_share > 0:
        from reader.real_crops import MixedStream, RealCrops, weighted_train_rows
        rows, row_weights = weighted_train_rows(args.real_root, real_names, set_weights, args.hold_back)
        geometry = [not any(path.is_relative_to(pathlib.Path(args.real_root) / name) for name in detector_sets)
                    for path, _ in rows]
        real = RealCrops(rows, model.input_size, model.slots, seed=args.seed + step,
                         augment_strength=args.real_augment, row_weights=row_weights, geometry=geometry)
        data = MixedStream(data, real, args.real_share, args.batch)
        say(f"real crops: {len(rows)} training rows of {', '.join(real_names)} (set weights "
            f"{set_weights or 'all 1'}), {data.per_batch} of every {args.batch} crops, "
            f"augmentation {args.real_augment}; synthetic two-row share {args.two_row}; "
            f"held back {args.hold_back}; boxes kept as the detector drew them: "
            f"{sum(not g for g in geometry)} rows of {', '.join(detector_sets) or 'no set'}; "
            f"synthetic Chinese small share {args.china_small}")
    loader = torch.utils.data.DataLoader(data, batch_size=args.batch, num_workers=args.workers,
                                         persistent_workers=args.workers > 0, prefetch_factor=4)
    val, large = validation_set(model), large_validation_set(model)
    say(f"validation sets ready ({len(val)} and {len(large)} held-out-font crops); batch {args.batch}")
    reals = real_eval_sets(model, args.real_root, real_names) if args.real_share > 0 else {}

    def measured(net):
        """The larger set's figure and the score through the reader's output; the real eval
        figures through both heads, so that either can be chosen for export."""
        large_acc = evaluate(net, large)
        output, pooled, text = net.output, None, ""
        wrong, read = province_errors(net, large)
        text += f"; Chinese province character wrong {wrong} of {read} right-length reads ({net.output})"
        for head in sorted(OUTPUTS, key=lambda o: o != output):
            net.output = head
            per_set, head_pooled = real_figures(net, reals) if reals else ({}, None)
            if head == output:
                pooled = head_pooled
            if per_set:
                text += f"; {head}: " + ", ".join(f"{name} {acc:.4f}" for name, acc in per_set.items())
                text += f", real eval pooled {head_pooled:.4f}"
        net.output = output
        return large_acc, selection_score(large_acc, pooled), text

    if best_large is None or best_score is None:
        # Checkpoints without these figures: the start's own weights set the bar, so best.pt is
        # replaced only by a better network.
        large_acc, score, text = measured(ema.module)
        best_large = large_acc if best_large is None else best_large
        best_score = score
        say(f"starting weights: larger validation set {large_acc:.4f}{text}; score {score:.4f}")

    start = time.time()
    last_save = start
    last_eval = start
    seen_loss, seen_ctc, seen_kd, n_loss = 0.0, 0.0, 0.0, 0
    model.train()
    for images, slot_targets, ctc_targets, lengths, weights in loader:
        strength.value = min(1.0, 0.15 + 0.85 * step / args.curriculum_steps)
        for g in opt.param_groups:
            g["lr"] = lr_at(step - origin, args.lr, args.warmup, args.total_steps)
        logits, ctc_logits = model.forward_train(images)
        loss_slots, loss_ctc = weighted_losses(logits, ctc_logits, slot_targets, ctc_targets, lengths, weights)
        loss = loss_slots + args.ctc_weight * loss_ctc
        if teacher is not None:
            chosen = chinese_crops(slot_targets)
            with torch.no_grad():
                teacher_logits = teacher.decode(teacher.features(images[chosen]))
            loss_kd = distillation_loss(logits, teacher_logits, slot_targets, chosen, args.distill_temperature)
            loss = loss + args.distill_weight * loss_kd
            seen_kd += loss_kd.item()
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 2.0)
        opt.step()
        ema.update_parameters(model)
        step += 1
        seen_loss += loss_slots.item()
        seen_ctc += loss_ctc.item()
        n_loss += 1
        now = time.time()
        if step % 100 == 0:
            kd = f" distill {seen_kd / n_loss:.4f}" if teacher is not None else ""
            say(f"step {step} loss {seen_loss / n_loss:.3f} ctc {seen_ctc / n_loss:.3f}{kd} "
                f"lr {opt.param_groups[0]['lr']:.2e} strength {strength.value:.2f} "
                f"{(now - start) / 60:.1f} min")
            seen_loss, seen_ctc, seen_kd, n_loss = 0.0, 0.0, 0.0, 0
        done = now - start > args.minutes * 60
        if now - last_eval > 600 or done:
            ema_model = ema.module
            # BatchNorm statistics of the EMA copy follow the live network's.
            ema_model.load_state_dict({**ema_model.state_dict(),
                                       **{k: v for k, v in model.state_dict().items() if "running" in k or "num_batches" in k}})
            acc_ema, acc_raw = evaluate(ema_model, val), evaluate(model, val)
            # The averaged weights only: the larger set costs four times the old one.
            large_ema, score, text = measured(ema_model)
            best = max(best, acc_ema, acc_raw)
            best_large = max(best_large, large_ema)
            say(f"step {step} held-out exact: averaged {acc_ema:.3f}, raw {acc_raw:.3f} (best {best:.3f}); "
                f"larger set averaged {large_ema:.4f} ({ema_model.output}){text}; score {score:.4f} (best {best_score:.4f})")
            figures = {"best": best, "best_large": best_large, "origin": origin}
            if score > best_score:
                best_score = score
                checkpoint.save(out / "best.pt", model, ema, None, step, {**figures, "best_score": best_score})
            # Every evaluated state is kept a while, so that checkpoints can be compared later
            # on sets the trainer does not read (the C++ reader, the development sets).
            checkpoint.save(out / f"step-{step}.pt", model, ema, None, step, {**figures, "best_score": score})
            last_eval = now
        if now - last_save > 300 or done:
            checkpoint.save(last, model, ema, opt, step,
                            {"best": best, "best_large": best_large, "origin": origin, "best_score": best_score})
            last_save = now
        if done:
            break
    say(f"stopped at step {step}, best held-out exact {best:.3f}, on the larger set {best_large:.4f}")


if __name__ == "__main__":
    main()
