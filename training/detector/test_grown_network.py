"""Growing the detector: added blocks start as the identity and added channels start unread,
so the grown network begins exactly where the stored one ended; a held base stays as it was
while the rest learns; and every weights file brings back its own network."""
import pytest

torch = pytest.importorskip("torch")

from model import PlateNet, stored_region  # noqa: E402
from stored_net import compact_weights, load_net  # noqa: E402

GROWN = {"extra": {"s16": 2, "s32": 1, "s64": 1}}
WIDENED = {"widths": [24, 48, 80, 160, 224], "head": 96, "extra": {"s16": 2, "s32": 1, "s64": 1}}


def trained_looking(net):
    """Random weights and BatchNorm statistics, so that nothing in the old part is trivial."""
    gen = torch.Generator().manual_seed(7)
    with torch.no_grad():
        for name, t in net.state_dict().items():
            if t.dtype.is_floating_point:
                t.copy_(torch.rand(t.shape, generator=gen) * 0.5 + (0.5 if "running_var" in name else -0.1))
    return net


@pytest.fixture
def old_net():
    return trained_looking(PlateNet()).eval()


@pytest.mark.parametrize("arch", [GROWN, WIDENED], ids=["deeper", "deeper-and-wider"])
@pytest.mark.parametrize("mode", ["eval", "train"])
def test_grown_network_computes_what_it_grew_from(old_net, mode, arch):
    grown = PlateNet(arch)
    added = grown.load_grown(old_net.state_dict())
    assert added and all(k.split(".")[0] in ("s16", "s32", "s64") for k in added)
    x = torch.rand(2, 3, 192, 256, generator=torch.Generator().manual_seed(1))
    old, new = (old_net.train(), grown.train()) if mode == "train" else (old_net.eval(), grown.eval())
    with torch.no_grad():  # outputs reach 1e4: float rounding differs with the thread count
        assert torch.allclose(old(x), new(x), atol=1e-5, rtol=1e-5)


def test_added_blocks_and_channels_learn_from_the_first_step(old_net):
    grown = PlateNet(WIDENED)
    grown.load_grown(old_net.state_dict())
    grown(torch.rand(2, 3, 128, 128)).square().mean().backward()
    gate = grown.s32[-1].pw[1].weight  # the zero-scaled BatchNorm that opens the new block
    assert gate.grad is not None and gate.grad.abs().max() > 0
    reads_added = grown.head[-1].weight.grad[:, 64:]  # the output reading the added head channels
    assert reads_added.abs().max() > 0


def test_a_held_base_stays_as_it_was_while_the_rest_learns(old_net):
    from train import held_base
    grown = PlateNet(WIDENED)
    grown.load_grown(old_net.state_dict())
    start = {k: v.clone() for k, v in grown.state_dict().items()}
    held = held_base(True, None, old_net.state_dict(), grown)
    grown.train()
    held.freeze_statistics(grown)
    opt = torch.optim.AdamW(grown.parameters(), lr=1e-2, weight_decay=1e-2)
    x = torch.rand(4, 3, 128, 128, generator=torch.Generator().manual_seed(3))
    for _ in range(3):
        opt.zero_grad()
        grown(x).square().mean().backward()
        opt.step()
        held.restore(grown)
    moved = [k for k, v in grown.state_dict().items() if not torch.equal(v, start[k])]
    assert "head.1.weight" in moved and "s8.0.dw.0.weight" in moved  # added channels learn
    with torch.no_grad():
        cut = PlateNet(old_net.arch)
        cut.load_state_dict({k: v[stored_region(old_net.state_dict()[k].shape)]
                             for k, v in grown.state_dict().items() if k in old_net.state_dict()})
        assert torch.equal(cut.eval()(x), old_net.eval()(x))  # stored weights and statistics kept
    # a resumed checkpoint holds the base it saved (by shape: the values are the network's)
    resumed = held_base(True, {"held_base": held.shapes}, None, grown)
    assert all(torch.equal(resumed.base[k], old_net.state_dict()[k]) for k in held.base)
    assert held_base(False, {"held_base": held.shapes}, old_net.state_dict(), grown) is None
    with pytest.raises(SystemExit, match="neither grows"):
        held_base(True, {"step": 3}, None, grown)


def test_weights_that_do_not_fit_are_refused(old_net):
    with pytest.raises(ValueError, match="wider than this network"):
        PlateNet().load_grown(trained_looking(PlateNet({"widths": [16, 32, 64, 128, 256]})).state_dict())
    lacking = {k: v for k, v in old_net.state_dict().items() if not k.startswith("head.")}
    with pytest.raises(ValueError, match="lack tensors"):
        PlateNet(GROWN).load_grown(lacking)
    with pytest.raises(ValueError, match="do not fit"):  # a grown net's weights into a smaller one
        PlateNet().load_grown(trained_looking(PlateNet(GROWN)).state_dict())


def test_every_weights_file_brings_back_its_network(tmp_path, old_net):
    grown = trained_looking(PlateNet(GROWN)).eval()
    files = {
        "weights.pt": (compact_weights(grown), grown, 0),
        "float16-weights.pt": ({"arch": grown.arch, "weights": {k: v.half() if v.dtype.is_floating_point else v
                                                                for k, v in grown.state_dict().items()}}, grown, 1e-2),
        "checkpoint.pt": ({"ema": grown.state_dict(), "arch": grown.arch, "step": 3}, grown, 0),
        "old-checkpoint.pt": ({"ema": old_net.state_dict(), "step": 3}, old_net, 0),
        "old-weights.pt": ({k: v.half() if v.dtype.is_floating_point else v
                            for k, v in old_net.state_dict().items()}, old_net, 1e-2),
    }
    x = torch.rand(1, 3, 128, 128, generator=torch.Generator().manual_seed(2))
    for name, (stored, net, tol) in files.items():
        torch.save(stored, tmp_path / name)
        loaded = load_net(tmp_path / name)
        assert loaded.arch == net.arch, name
        with torch.no_grad():
            assert torch.allclose(loaded(x), net(x), atol=tol, rtol=tol), name


@pytest.mark.parametrize("specs, message", [
    (["s16"], "STAGE=N"), (["s7=1"], "STAGE=N"), (["s16=-1"], "STAGE=N"), (["s16=two"], "STAGE=N"),
])
def test_malformed_extra_blocks_are_refused(specs, message):
    from train import parse_extra_blocks
    with pytest.raises(SystemExit, match=message):
        parse_extra_blocks(specs)


@pytest.mark.parametrize("spec", ["16,32,64,128", "16,32,64,128,192,8", "16,32,0,128,192", "16,32,x,128,192"])
def test_malformed_widths_are_refused(spec):
    from train import parse_widths
    with pytest.raises(SystemExit, match="--widths wants 5"):
        parse_widths(spec)


def test_a_stored_network_grows_but_never_shrinks():
    from train import planned_arch
    stored = {"extra": {"s16": 2}}
    assert planned_arch(stored, {"s32": 1})["extra"] == {"s8": 0, "s16": 2, "s32": 1, "s64": 0}
    assert planned_arch(None, {})["extra"] == {"s8": 0, "s16": 0, "s32": 0, "s64": 0}
    with pytest.raises(SystemExit, match="would drop"):
        planned_arch(stored, {"s16": 1})
    wide = planned_arch(stored, {}, [16, 48, 96, 128, 192], 96)
    assert wide["widths"] == [16, 48, 96, 128, 192] and wide["head"] == 96 and wide["extra"]["s16"] == 2
    with pytest.raises(SystemExit, match="would drop channels"):
        planned_arch(wide, {}, [16, 32, 96, 128, 192])
    with pytest.raises(SystemExit, match="would drop some"):
        planned_arch(wide, {}, head=64)
