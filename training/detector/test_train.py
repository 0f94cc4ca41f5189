"""The trainer's box loss and learning-rate plan."""
import pytest

torch = pytest.importorskip("torch")

from data import make_targets  # noqa: E402
from train import (box_iou_loss, new_plan, plan_fraction, regression_loss, resumed_plan,  # noqa: E402
                   scheduled_lr)

PATCH = 320


def targets(box):
    """Regression targets and weights of one plate, batched, and a perfect head for them."""
    _, _, reg, reg_w = make_targets([box], [], PATCH)
    reg, reg_w = torch.from_numpy(reg)[None], torch.from_numpy(reg_w)[None]
    raw = torch.cat([torch.zeros_like(reg[:, :1]), reg], 1)
    return raw, reg, reg_w


SMALL = (100.0, 100.0, 110.0, 103.0)   # a far plate: 10 x 3 input pixels
LARGE = (60.0, 100.0, 210.0, 140.0)    # a near one: 150 x 40


@pytest.mark.parametrize("box", [SMALL, LARGE])
def test_a_box_on_the_plate_costs_nothing_and_stray_cells_do_not_count(box):
    raw, reg, reg_w = targets(box)
    assert box_iou_loss(raw, reg, reg_w).item() == pytest.approx(0.0, abs=1e-5)
    stray = raw.clone()
    stray[:, 1:][(reg_w == 0).expand_as(reg)] = 7.0  # cells that train no box
    assert box_iou_loss(stray, reg, reg_w).item() == pytest.approx(0.0, abs=1e-5)


def test_a_pixel_off_a_small_plate_costs_more_than_off_a_large_one():
    """The point of the loss: the smooth L1 on offsets charges both the same."""
    costs = {}
    for name, box in (("small", SMALL), ("large", LARGE)):
        raw, reg, reg_w = targets(box)
        raw[:, 1] += 1.0 / 8  # every box one input pixel to the right
        costs[name] = (box_iou_loss(raw, reg, reg_w).item(), regression_loss(raw, reg, reg_w).item())
    assert costs["small"][1] == pytest.approx(costs["large"][1], rel=1e-4)
    assert costs["small"][0] > 10 * costs["large"][0] > 0


@pytest.mark.parametrize("shift", [0.3, 3.0])  # overlapping, and clear beside the plate
def test_descending_the_loss_moves_the_box_onto_the_plate(shift):
    raw, reg, reg_w = targets(SMALL)
    raw[:, 1] += shift
    raw[:, 3] -= 0.5
    raw.requires_grad_(True)
    opt = torch.optim.Adam([raw], lr=0.02)
    start = box_iou_loss(raw, reg, reg_w).item()
    for _ in range(300):
        opt.zero_grad()
        box_iou_loss(raw, reg, reg_w).backward()
        opt.step()
    assert start > 0.4
    assert box_iou_loss(raw, reg, reg_w).item() < 0.05


def test_a_plan_over_trained_time_resumes_where_it_stopped_whatever_the_pause():
    day = 86400.0
    plan = new_plan(started=1000.0, end=5000.0, lr=2e-4, trained_seconds=600.0, plan_minutes=100)
    stopped = plan_fraction(plan, now=1000.0 + 3000, trained_seconds=600.0 + 3000)
    assert stopped == pytest.approx(0.5)
    # the next session: a day later, a different --until, the same plan
    again = resumed_plan(plan, started=day, end=5000.0 + day, lr=2e-4, trained_seconds=3600.0,
                         plan_minutes=100)
    assert again == plan
    resumed = plan_fraction(again, now=1000.0 + 3000 + day, trained_seconds=600.0 + 3000)
    assert resumed == stopped
    assert scheduled_lr(again, resumed, steps_this_start=10, warm=10) == pytest.approx(2e-4 * 0.525)
    assert plan_fraction(plan, now=0.0, trained_seconds=600.0 + 100 * 60 + 1) == 1.0
    # lengthened where it stands: a quarter of 200 minutes done
    longer = resumed_plan(plan, day, 0.0, 2e-4, trained_seconds=3600.0, plan_minutes=200)
    assert plan_fraction(longer, now=0.0, trained_seconds=3600.0) == pytest.approx(0.25)
    # shortened where it stands: the rate drops to the shorter curve's value, not back to the
    # peak, and a plan shorter than the time already trained sits at its floor
    shorter = resumed_plan(plan, day, 0.0, 2e-4, trained_seconds=3600.0, plan_minutes=75)
    frac = plan_fraction(shorter, now=0.0, trained_seconds=3600.0)
    assert frac == pytest.approx(50 / 75)
    assert scheduled_lr(shorter, frac, 10, 10) == pytest.approx(2e-4 * (0.05 + 0.95 * 0.25))
    spent = resumed_plan(plan, day, 0.0, 2e-4, trained_seconds=3600.0, plan_minutes=40)
    assert scheduled_lr(spent, plan_fraction(spent, 0.0, 3600.0), 10, 10) == pytest.approx(1e-5)


@pytest.mark.parametrize("stored, lr, plan_minutes, end, kept", [
    ("trained", 1e-4, 100, 5000.0, False),     # another rate: a new plan
    ("trained", 2e-4, None, 5000.0, False),    # back to the wall clock: a new plan
    ("wall", 2e-4, None, 5000.0, True),        # the same end: the same plan
    ("wall", 2e-4, None, 9000.0, False),       # another end (another --until): a new plan
    ("wall", 2e-4, 100, 5000.0, False),        # now over trained time: a new plan
    (None, 2e-4, 100, 5000.0, False),          # a first start
])
def test_a_restart_keeps_or_replaces_the_plan(stored, lr, plan_minutes, end, kept):
    plans = {"trained": new_plan(1000.0, 5000.0, 2e-4, 600.0, 100),
             "wall": new_plan(1000.0, 5000.0, 2e-4, 600.0, None), None: None}
    plan = resumed_plan(plans[stored], 7000.0, end, lr, 3600.0, plan_minutes)
    assert (plan == plans[stored]) is kept
    if not kept:
        assert plan == new_plan(7000.0, end, lr, 3600.0, plan_minutes)


def test_a_packed_checkpoint_resumes_the_run_with_its_optimiser(tmp_path):
    from model import PlateNet
    from pack_checkpoint import pack
    from train import save

    torch.manual_seed(3)
    net = PlateNet()
    opt = torch.optim.AdamW(net.parameters(), lr=1e-3, weight_decay=1e-4)
    for _ in range(2):
        opt.zero_grad()
        net(torch.rand(2, 3, 64, 64))[:, 1:].pow(2).mean().backward()
        opt.step()
    plan = new_plan(0.0, 1.0, 1e-3, trained_seconds=60.0, plan_minutes=100)
    full, packed = tmp_path / "full.pt", tmp_path / "packed.pt"
    save(full, net, net, opt, 2, 120.0, plan)
    torch.save(pack(torch.load(full)), packed)
    assert packed.stat().st_size < 0.75 * full.stat().st_size

    ck = torch.load(packed)
    assert (ck["step"], ck["seconds"], ck["plan"]) == (2, 120.0, plan)
    again = PlateNet()
    again.load_state_dict(ck["model"])
    resumed = torch.optim.AdamW(again.parameters(), lr=1e-3, weight_decay=1e-4)
    resumed.load_state_dict(ck["opt"])
    for p, q in zip(net.parameters(), again.parameters()):
        assert torch.equal(p, q)
        was, now = opt.state[p], resumed.state[q]
        assert now["exp_avg_sq"].dtype == torch.float32
        assert torch.allclose(now["exp_avg_sq"], was["exp_avg_sq"], rtol=1e-2, atol=0)
        assert torch.allclose(now["exp_avg"], was["exp_avg"], rtol=1e-2, atol=0)
    resumed.zero_grad()
    again(torch.rand(2, 3, 64, 64))[:, 1:].pow(2).mean().backward()
    resumed.step()  # the optimiser takes its next step from the packed state
