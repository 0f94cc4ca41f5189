"""Trains the plate detector on the rendered scene cache, on the CPU, resumably.

  cd training/detector && OPENBLAS_NUM_THREADS=1 nice -n 10 /usr/bin/python3 train.py \
      --minutes 60

Checkpoints (model, EMA weights, optimiser, step) go to
~/.cache/tavrin-anpr/training/detector/checkpoint.pt every few minutes. Without a
checkpoint the run warm-starts from the committed compact weights (weights.pt) when they
exist, so a later session can continue even if the cache is gone. See RECIPE.md.
"""
import argparse
import copy
import math
import os
import signal
import time
from pathlib import Path

import torch
import torch.nn.functional as F
from torch.utils.data import DataLoader

from data import NEIGHBOUR_REG_WEIGHT, SceneDataset
from real_scenes import RealAugment, RealScenes
from model import BASE_ARCH, SIZE_UNIT, STAGES, PlateNet, box_scale, full_arch, stored_region
from stored_net import read_weights

HERE = Path(__file__).resolve().parent
CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "detector"
CHECKPOINT = CACHE / "checkpoint.pt"
COMMITTED_WEIGHTS = HERE / "weights.pt"


def focal_loss(logits, heat, weight):
    """Penalty-reduced focal loss on the centre heat-map; ignored cells weigh nothing."""
    p = torch.sigmoid(logits).clamp(1e-4, 1 - 1e-4)
    pos = (heat >= 1.0).float()
    pos_loss = -torch.log(p) * (1 - p) ** 2 * pos
    neg_loss = -torch.log(1 - p) * p ** 2 * (1 - heat) ** 4 * (1 - pos) * weight
    n = pos.sum().clamp(min=1.0)
    return (pos_loss.sum() + neg_loss.sum()) / n


def regression_loss(raw, reg, reg_w):
    l1 = F.smooth_l1_loss(raw[:, 1:5], reg, reduction="none", beta=0.1).sum(1)
    return (l1 * reg_w).sum() / reg_w.sum().clamp(min=1.0)


def box_iou_loss(raw, reg, reg_w):
    """1 - GIoU between the decoded and the true box at the cells that train the box. Unlike
    the smooth L1 on offsets, it weighs a pixel of error by the plate's own size: a box one
    pixel off a 10-pixel plate loses a tenth of its overlap, one beside a 150-pixel plate
    almost nothing. Both boxes are measured from the same cell centre, in cells."""
    def edges(off_x, off_y, log_w, log_h):
        w = box_scale(log_w) * SIZE_UNIT
        h = box_scale(log_h) * SIZE_UNIT
        return off_x - w / 2, off_y - h / 2, off_x + w / 2, off_y + h / 2, w * h

    px1, py1, px2, py2, p_area = edges(*raw[:, 1:5].unbind(1))
    tx1, ty1, tx2, ty2, t_area = edges(*reg.unbind(1))
    inter = ((torch.min(px2, tx2) - torch.max(px1, tx1)).clamp(min=0)
             * (torch.min(py2, ty2) - torch.max(py1, ty1)).clamp(min=0))
    union = p_area + t_area - inter
    hull = (torch.max(px2, tx2) - torch.min(px1, tx1)) * (torch.max(py2, ty2) - torch.min(py1, ty1))
    giou = inter / union.clamp(min=1e-9) - (hull - union) / hull.clamp(min=1e-9)
    return ((1 - giou) * reg_w).sum() / reg_w.sum().clamp(min=1.0)


def new_plan(started: float, end: float, lr: float, trained_seconds: float,
             plan_minutes: float | None) -> dict:
    """The learning-rate plan: a cosine over the wall clock from this start to `end`, or, with
    plan_minutes, over that much training time from the trained seconds so far, which a run
    stopped and resumed in a later session (the machine off in between) continues."""
    if plan_minutes:
        return {"trained_from": trained_seconds, "trained_minutes": plan_minutes, "lr": lr}
    return {"start": started, "end": end, "lr": lr}


def resumed_plan(plan: dict | None, started: float, end: float, lr: float, trained_seconds: float,
                 plan_minutes: float | None) -> dict:
    """The plan a (re)start follows: the stored one when the rate and the kind of plan are the
    same (a wall-clock plan also needs the same end; a plan over trained time takes a new
    length, so a run can be lengthened or shortened where it stands), else a new plan."""
    if plan and plan.get("lr") == lr:
        if plan_minutes and "trained_minutes" in plan:
            return {**plan, "trained_minutes": plan_minutes}
        if not plan_minutes and plan.get("end") == end:
            return plan
    return new_plan(started, end, lr, trained_seconds, plan_minutes)


def plan_fraction(plan: dict, now: float, trained_seconds: float) -> float:
    """How much of the plan is done, 0..1."""
    if "trained_minutes" in plan:
        done = (trained_seconds - plan["trained_from"]) / (plan["trained_minutes"] * 60)
    else:
        done = (now - plan["start"]) / max(1.0, plan["end"] - plan["start"])
    return min(1.0, max(0.0, done))


def scheduled_lr(plan: dict, frac: float, steps_this_start: int, warm: int) -> float:
    """Warm-up over `warm` steps from this start, then cosine decay down to 5 %."""
    return (plan["lr"] * min(1.0, steps_this_start / max(1, warm))
            * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * frac))))


def wall_clock_end(until: str, started: float) -> float:
    """The next time of day HH:MM after `started`: a run started at 22:45 with --until 00:45
    ends after midnight, not at once."""
    hh, mm = map(int, until.split(":"))
    end = time.mktime(time.localtime(started)[:3] + (hh, mm, 0, 0, 0, -1))
    while end <= started:
        end = time.mktime(time.localtime(end + 86400)[:3] + (hh, mm, 0, 0, 0, -1))
    return end


def parse_shard_weights(specs: list[str]) -> dict[str, float]:
    weights = {}
    for spec in specs:
        name, sep, value = spec.partition("=")
        try:
            weight = float(value)
        except ValueError:
            weight = -1.0
        if not sep or not name or weight < 0:
            raise SystemExit(f"--shard-weight wants SHARD=W with W >= 0, not {spec!r}")
        weights[name] = weight
    return weights


def parse_extra_blocks(specs: list[str]) -> dict[str, int]:
    extra = {}
    for spec in specs:
        stage, sep, value = spec.partition("=")
        if not sep or stage not in STAGES or not value.isdigit():
            raise SystemExit(f"--extra-blocks wants STAGE=N with STAGE one of {', '.join(STAGES)} "
                             f"and N >= 0, not {spec!r}")
        extra[stage] = int(value)
    return extra


def parse_widths(spec: str | None) -> list[int] | None:
    if spec is None:
        return None
    parts = spec.split(",")
    if len(parts) != len(BASE_ARCH["widths"]) or not all(p.isdigit() and int(p) > 0 for p in parts):
        raise SystemExit(f"--widths wants {len(BASE_ARCH['widths'])} channel counts like "
                         f"{','.join(map(str, BASE_ARCH['widths']))}, not {spec!r}")
    return [int(p) for p in parts]


def planned_arch(stored: dict | None, extra: dict[str, int], widths: list[int] | None = None,
                 head: int | None = None) -> dict:
    """The stored network's architecture with the requested stages grown or widened; a
    network never shrinks, since that would drop what it learnt."""
    arch = full_arch(stored)
    for stage, n in extra.items():
        if n < arch["extra"][stage]:
            raise SystemExit(f"the stored network has {arch['extra'][stage]} extra blocks in "
                             f"{stage}; --extra-blocks {stage}={n} would drop some")
        arch["extra"][stage] = n
    if widths is not None:
        if any(w < old for w, old in zip(widths, arch["widths"])):
            raise SystemExit(f"the stored network has widths {arch['widths']}; --widths "
                             f"{','.join(map(str, widths))} would drop channels")
        arch["widths"] = widths
    if head is not None:
        if head < arch["head"]:
            raise SystemExit(f"the stored network's head has {arch['head']} channels; --head {head} "
                             "would drop some")
        arch["head"] = head
    return arch


class HeldBase:
    """Keeps the stored network inside a widened one as it was: after every step its weights
    and BatchNorm statistics are written back, and the BatchNorm layers normalise with the
    stored statistics (train and export then compute alike), so only what was added learns:
    the added channels and blocks, and the weights by which the old channels read the added
    ones. The added capacity learns what the stored network gets wrong without the fresh
    optimiser first pulling the stored network away from where it was.

    `shapes` names the stored tensors and their shapes; their values are read from the
    network, which holds them in its leading slices when the hold starts (so a checkpoint
    records only the shapes)."""

    def __init__(self, shapes: dict, net):
        own = net.state_dict()
        self.shapes = {k: tuple(v.shape) if torch.is_tensor(v) else tuple(v) for k, v in shapes.items()}
        self.base = {k: own[k][stored_region(shape)].clone() for k, shape in self.shapes.items()}

    def freeze_statistics(self, net):
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.eval()

    @torch.no_grad()
    def restore(self, *nets):
        for net in nets:
            own = net.state_dict()
            for k, t in self.base.items():
                own[k][stored_region(t.shape)] = t


def held_base(hold: bool, ck: dict | None, grown_from: dict | None, net) -> HeldBase | None:
    """What --hold-base holds in `net`: the base a resumed checkpoint holds, else the weights
    the network grew from in this start. Without the option a held base is let go."""
    if not hold:
        return None
    stored = ck.get("held_base") if ck is not None else None
    if stored is None and grown_from is None:
        raise SystemExit("--hold-base: this checkpoint neither grows now nor holds a base")
    return HeldBase(stored if stored is not None else grown_from, net)


def scene_loader(data, batch: int, workers: int) -> DataLoader:
    """Batches of training patches. Worker processes read ahead; with --workers 0 the scenes
    load in the training process itself (a second trainer within a small CPU share), where
    torch refuses a read-ahead depth."""
    ahead = {"prefetch_factor": 4} if workers > 0 else {}
    return DataLoader(data, batch_size=batch, num_workers=workers, persistent_workers=False, **ahead)


def real_source(args) -> RealScenes | None:
    if not args.real_scenes:
        return None
    if not 0.0 <= args.real_share <= 1.0:
        raise SystemExit(f"--real-share wants a fraction 0..1, not {args.real_share}")
    augment = RealAugment(**{name: getattr(args, f"real_{name}") for name in vars(RealAugment())})
    return RealScenes(Path(args.real_scenes), augment, args.real_hard, args.real_hard_weight)


def scene_dataset(args, seed: int, **sampling) -> SceneDataset:
    """The training mix the options ask for: rendered scenes with their shard weights and the
    real photos at their share; `sampling` says how samples are cut (patches or whole scenes)."""
    return SceneDataset(Path(args.scenes), seed=seed, focus_weight=args.focus_weight,
                        shard_weights=parse_shard_weights(args.shard_weight),
                        neighbour_weight=args.neighbour_weight, real=real_source(args),
                        real_share=args.real_share, **sampling)


def save(path, net, ema, opt, step, seconds, plan, held=None):
    tmp = path.with_suffix(".tmp")
    torch.save({"model": net.state_dict(), "ema": ema.state_dict(), "opt": opt.state_dict(),
                "step": step, "seconds": seconds, "plan": plan, "arch": net.arch,
                "held_base": held.shapes if held else None}, tmp)
    tmp.replace(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenes", default=str(CACHE / "scenes"))
    ap.add_argument("--checkpoint", default=str(CHECKPOINT),
                    help="resumed from and saved to; a copy lets a fine-tune run beside the main run")
    ap.add_argument("--warm-start", default=str(COMMITTED_WEIGHTS),
                    help="weights a new checkpoint starts from (weights.pt: the 640 file's network; "
                    "weights-320.pt: the 320 file's)")
    ap.add_argument("--share-320", type=float, default=0.45,
                    help="fraction of samples at 320 input (1.0 for a 320-only fine-tune)")
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--until", help="wall-clock end HH:MM (overrides --minutes); a restart with "
                    "the same --until keeps the learning-rate schedule of the run it resumes")
    ap.add_argument("--plan-minutes", type=float,
                    help="spread the learning-rate schedule over this much training time instead of "
                    "the wall clock up to --until; a restart with the same value continues it, "
                    "however long the run was stopped; the run ends when it is spent")
    ap.add_argument("--iou-weight", type=float, default=0.0,
                    help="weight of the GIoU box loss beside the smooth L1 on offsets and sizes")
    ap.add_argument("--neighbour-weight", type=float, default=NEIGHBOUR_REG_WEIGHT,
                    help="box-loss weight of the cells next to a plate's centre cell (0: the "
                    "Gaussian's cells alone, as the older targets)")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--warm", type=int, default=300, help="warm-up steps from this start")
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--focus-weight", type=float, default=2.0,
                    help="how much more often scenes of hard-case shards are drawn")
    ap.add_argument("--shard-weight", action="append", default=[], metavar="SHARD=W",
                    help="draw the scenes of this shard folder W times as often as ordinary ones "
                    "(overrides --focus-weight for it); may be repeated")
    ap.add_argument("--extra-blocks", action="append", default=[], metavar="STAGE=N",
                    help="grow the network to N added residual blocks in stage STAGE (s8, s16, "
                    "s32, s64); they start as the identity, so the grown network begins exactly "
                    "where the stored one ended; may be repeated")
    ap.add_argument("--widths", metavar="C1,C2,C3,C4,C5",
                    help="widen the network's stages (stride 2, 4, 8, 16, 32-64) to these channel "
                    f"counts (the first network: {','.join(map(str, BASE_ARCH['widths']))}); the "
                    "added channels start unread, so the widened network begins where the stored one ended")
    ap.add_argument("--head", type=int, help="widen the top-down path and head to this many channels")
    ap.add_argument("--hold-base", action="store_true",
                    help="keep the network this run grew from as it was (weights and BatchNorm "
                    "statistics) and train only what was added; the checkpoint remembers it")
    ap.add_argument("--real-scenes", metavar="SET",
                    help="a real-scene set (images/, labels.csv; e.g. ../shared/data/real-scenes/"
                    "oi-scenes) whose split=train photos are mixed into the scenes; eval rows are never read")
    ap.add_argument("--real-share", type=float, default=0.5,
                    help="fraction of samples drawn from --real-scenes")
    ap.add_argument("--real-hard", metavar="FILE",
                    help="mine_real.py's list of training photos a detector gets wrong, drawn "
                    "--real-hard-weight times as often; a zoom on one centres on a hard region half the time")
    ap.add_argument("--real-hard-weight", type=float, default=3.0,
                    help="how much more often a --real-hard photo is drawn (default 3)")
    for name, default in vars(RealAugment()).items():
        ap.add_argument(f"--real-{name}", type=float, default=default,
                        help=f"share of real photos given the {name} augmentation")
    ap.add_argument("--whole-every", type=int, default=0, metavar="N",
                    help="every Nth step trains on whole scenes at 640 input instead of 320 patches "
                    "(the same mix of real photos and scenes): a plate wider than half of the "
                    "picture never fits a patch whole, so without them the 640 network hardly "
                    "learns close-ups; 0: never")
    ap.add_argument("--whole-batch", type=int,
                    help="scenes per whole-scene step (default a quarter of --batch: a 640 scene "
                    "costs about four patches)")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--save-every", type=float, default=5.0, help="minutes")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    CACHE.mkdir(parents=True, exist_ok=True)
    extra = parse_extra_blocks(args.extra_blocks)
    checkpoint = Path(args.checkpoint)
    ck = torch.load(checkpoint, map_location="cpu") if checkpoint.exists() else None
    if ck is None and args.warm_start != str(COMMITTED_WEIGHTS) and not Path(args.warm_start).exists():
        raise SystemExit(f"--warm-start {args.warm_start}: no such file")
    if ck is not None:
        stored_arch = full_arch(ck.get("arch"))
    elif Path(args.warm_start).exists():
        stored_arch, committed = read_weights(Path(args.warm_start))
    else:
        stored_arch = full_arch(None)
    net = PlateNet(planned_arch(stored_arch, extra, parse_widths(args.widths), args.head))
    ema = copy.deepcopy(net).eval()
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    step, seconds = 0, 0.0
    plan = None
    base = None  # the weights the network grew from in this start
    if ck is not None:
        plan = ck.get("plan")
        if net.arch == stored_arch:
            net.load_state_dict(ck["model"]); ema.load_state_dict(ck["ema"])
            opt.load_state_dict(ck["opt"]); step, seconds = ck["step"], ck["seconds"]
            print(f"resumed at step {step} ({seconds / 60:.1f} min trained)", flush=True)
        else:  # the network grows: its old part starts from the EMA weights, the optimiser afresh
            added = net.load_grown(ck["ema"]); ema.load_state_dict(net.state_dict())
            step, seconds = ck["step"], ck["seconds"]
            base = ck["ema"]
            print(f"grown at step {step} to {net.arch} ({len(added)} new tensors)", flush=True)
    elif Path(args.warm_start).exists():
        net.load_grown(committed); ema.load_state_dict(net.state_dict())
        base = committed
        print(f"warm start from {args.warm_start}", flush=True)
    held = held_base(args.hold_base, ck, base, net)
    if held:
        held.restore(ema)
        print(f"holding the base network ({len(held.base)} tensors)", flush=True)
    print(f"network: {sum(p.numel() for p in net.parameters())} parameters, widths "
          f"{net.arch['widths']}, head {net.arch['head']}, extra blocks {net.arch['extra']}", flush=True)

    data = scene_dataset(args, seed=int(time.time()), share_320=args.share_320)
    print(f"{len(data.index)} scenes in the cache" + (
        f", {len(data.real.rows)} real training photos at share {data.real_share}" if data.real else "") + (
        f" ({len(data.real.hard)} hard, drawn {args.real_hard_weight:g} times as often)"
        if data.real and data.real.hard else ""), flush=True)
    loader = scene_loader(data, args.batch, args.workers)
    whole_data = whole_loader = None
    if args.whole_every > 0:
        whole_data = scene_dataset(args, seed=int(time.time()) + 1, whole=True)
        whole_loader = scene_loader(whole_data, args.whole_batch or max(1, args.batch // 4),
                                    min(args.workers, 1))
        print(f"whole scenes at 640 input on one step in {args.whole_every}", flush=True)
    started = time.time()
    last_save = started
    if args.until:
        end = wall_clock_end(args.until, started)
    else:
        end = started + args.minutes * 60
    budget = end - started
    # The schedule runs on the wall clock from the first start to the planned end (or over
    # trained time, --plan-minutes), so a restart (for new data) continues the same decay
    # instead of jumping back up.
    plan = resumed_plan(plan, started, end, args.lr, seconds, args.plan_minutes)
    if "trained_minutes" in plan:
        left = plan["trained_minutes"] * 60 - (seconds - plan["trained_from"])
        budget = min(budget, max(0.0, left))
        print(f"schedule: {plan['trained_minutes']:.0f} min of training at peak lr {plan['lr']:.1e}, "
              f"{left / 60:.0f} min of it left; this start runs {budget / 60:.0f} min", flush=True)
    else:
        print(f"schedule: {(plan['end'] - plan['start']) / 60:.0f} min at peak lr {plan['lr']:.1e}, "
              f"{budget / 60:.0f} min left", flush=True)
    first_step = step
    warm = args.warm
    stop = []  # SIGTERM ends the run after the current step, with a checkpoint
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    net.train()
    if held:
        held.freeze_statistics(net)
    it = iter(loader)
    whole_it = iter(whole_loader) if whole_loader else None
    last_refresh = started
    while time.time() - started < budget and not stop:
        whole_step = whole_it is not None and (step + 1) % args.whole_every == 0
        x, heat, weight, reg, reg_w = next(whole_it if whole_step else it)
        now_total = seconds + (time.time() - started)
        frac = plan_fraction(plan, time.time(), now_total)
        lr = scheduled_lr(plan, frac, step - first_step + 1, warm)
        for g in opt.param_groups:
            g["lr"] = lr
        raw = net(x)
        l_heat = focal_loss(raw[:, 0], heat, weight)
        l_reg = regression_loss(raw, reg, reg_w)
        loss = l_heat + l_reg
        if args.iou_weight:
            l_iou = box_iou_loss(raw, reg, reg_w)
            loss = loss + args.iou_weight * l_iou
        opt.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
        opt.step()
        if held:
            held.restore(net)
        step += 1
        with torch.no_grad():
            decay = min(0.999, (1 + step) / (10 + step))
            for e, p in zip(ema.state_dict().values(), net.state_dict().values()):
                if e.dtype.is_floating_point:
                    e.mul_(decay).add_(p.detach(), alpha=1 - decay)
                else:
                    e.copy_(p)
            if held:  # the average of held values drifts by rounding alone
                held.restore(ema)
        if step % 50 == 0:
            print(f"step {step} {now_total / 60:.1f} min lr {lr:.2e} heat {l_heat.item():.3f} "
                  f"reg {l_reg.item():.3f}" + (f" iou {l_iou.item():.3f}" if args.iou_weight else ""),
                  flush=True)
        if time.time() - last_refresh > 240:  # pick up new scenes from the renderers
            data.refresh()
            it = iter(loader)
            if whole_data:
                whole_data.refresh()
                whole_it = iter(whole_loader)
            last_refresh = time.time()
        if time.time() - last_save > args.save_every * 60:
            save(checkpoint, net, ema, opt, step, seconds + time.time() - started, plan, held)
            last_save = time.time()
    save(checkpoint, net, ema, opt, step, seconds + time.time() - started, plan, held)
    print(f"done at step {step}", flush=True)


if __name__ == "__main__":
    main()
