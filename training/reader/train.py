#!/usr/bin/python3
"""Trains the plate reader on synthetic crops, on the CPU, resumable across sessions.

    nice -n 10 env OPENBLAS_NUM_THREADS=1 /usr/bin/python3 training/reader/train.py --minutes 90

Checkpoints go to ~/.cache/tavrin-anpr/training/reader/ (last.pt every few minutes, best.pt
when the held-out exact-match rate improves). A run resumes from last.pt when it exists, else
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

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from reader import checkpoint  # noqa: E402
from reader.dataset import IGNORE, SyntheticPlates, fixed_set  # noqa: E402
from reader.vocab import BLANK, END  # noqa: E402

CACHE = pathlib.Path.home() / ".cache/tavrin-anpr/training/reader"
COMPACT = pathlib.Path(__file__).resolve().parent / "weights/reader.weights"


def greedy_text(logits):
    """Decode [N, T, C] like the reader with region "univ": argmax per slot, stop at the end."""
    from reader.vocab import detokenize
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


def validation_set(model):
    """The held-out-font crops every run's validation figure (and best.pt) is chosen on."""
    return fixed_set(768, model.input_size, model.slots, seed=4242, split="heldout")


def evaluate(model, val, batch=128):
    model.eval()
    hits = 0
    with torch.no_grad():
        for i in range(0, len(val), batch):
            chunk = val[i:i + batch]
            texts = greedy_text(model(torch.stack([c[0] for c in chunk])))
            hits += sum(t == c[1] for t, c in zip(texts, chunk))
    model.train()
    return hits / len(val)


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
    args = ap.parse_args()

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
    step, best, origin = 0, 0.0, 0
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
    ema = torch.optim.swa_utils.AveragedModel(model, avg_fn=ema_update)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=0.02)
    if start == "resume":
        model.load_state_dict(ck["model"])
        ema.load_state_dict(ck["ema"])
        opt.load_state_dict(ck["optimizer"])
        step, best, origin = ck["step"], ck.get("best", 0.0), ck.get("origin", 0)
        say(f"resumed from {last} at step {step} (best {best:.3f}, schedule from step {origin})")
    elif start == "scratch":
        say("starting from scratch")

    strength = multiprocessing.Value("d", min(1.0, 0.15 + step / args.curriculum_steps))
    data = SyntheticPlates(model.input_size, model.slots, seed=args.seed + step, strength=strength,
                           crops_per_plate=args.crops_per_plate)
    loader = torch.utils.data.DataLoader(data, batch_size=args.batch, num_workers=args.workers,
                                         persistent_workers=args.workers > 0, prefetch_factor=4)
    val = validation_set(model)
    say(f"validation set ready ({len(val)} held-out-font crops); batch {args.batch}")

    start = time.time()
    last_save = start
    last_eval = start
    seen_loss, seen_ctc, n_loss = 0.0, 0.0, 0
    model.train()
    for images, slot_targets, ctc_targets, lengths, weights in loader:
        strength.value = min(1.0, 0.15 + 0.85 * step / args.curriculum_steps)
        for g in opt.param_groups:
            g["lr"] = lr_at(step - origin, args.lr, args.warmup, args.total_steps)
        logits, ctc_logits = model.forward_train(images)
        loss_slots, loss_ctc = weighted_losses(logits, ctc_logits, slot_targets, ctc_targets, lengths, weights)
        loss = loss_slots + args.ctc_weight * loss_ctc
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
            say(f"step {step} loss {seen_loss / n_loss:.3f} ctc {seen_ctc / n_loss:.3f} "
                f"lr {opt.param_groups[0]['lr']:.2e} strength {strength.value:.2f} "
                f"{(now - start) / 60:.1f} min")
            seen_loss, seen_ctc, n_loss = 0.0, 0.0, 0
        done = now - start > args.minutes * 60
        if now - last_eval > 600 or done:
            ema_model = ema.module
            # BatchNorm statistics of the EMA copy follow the live network's.
            ema_model.load_state_dict({**ema_model.state_dict(),
                                       **{k: v for k, v in model.state_dict().items() if "running" in k or "num_batches" in k}})
            acc_ema, acc_raw = evaluate(ema_model, val), evaluate(model, val)
            acc = max(acc_ema, acc_raw)
            say(f"step {step} held-out exact: averaged {acc_ema:.3f}, raw {acc_raw:.3f} (best {best:.3f})")
            if acc > best:
                best = acc
                # best.pt keeps the better of the two as its "ema" weights, which export uses.
                checkpoint.save(out / "best.pt", model, ema if acc_ema >= acc_raw else None, None, step,
                                {"best": best, "origin": origin})
            last_eval = now
        if now - last_save > 300 or done:
            checkpoint.save(last, model, ema, opt, step, {"best": best, "origin": origin})
            last_save = now
        if done:
            break
    say(f"stopped at step {step}, best held-out exact {best:.3f}")


if __name__ == "__main__":
    main()
