"""Growing the detector: added blocks start as the identity, so the grown network begins
exactly where the stored one ended, and every weights file brings back its own network."""
import pytest

torch = pytest.importorskip("torch")

from model import PlateNet  # noqa: E402
from stored_net import compact_weights, load_net  # noqa: E402

GROWN = {"extra": {"s16": 2, "s32": 1, "s64": 1}}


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


@pytest.mark.parametrize("mode", ["eval", "train"])
def test_grown_network_computes_what_it_grew_from(old_net, mode):
    grown = PlateNet(GROWN)
    added = grown.load_grown(old_net.state_dict())
    assert added and all(k.split(".")[0] in ("s16", "s32", "s64") for k in added)
    x = torch.rand(2, 3, 192, 256, generator=torch.Generator().manual_seed(1))
    old, new = (old_net.train(), grown.train()) if mode == "train" else (old_net.eval(), grown.eval())
    with torch.no_grad():
        assert torch.equal(old(x), new(x))


def test_added_blocks_learn_from_the_first_step(old_net):
    grown = PlateNet(GROWN)
    grown.load_grown(old_net.state_dict())
    grown(torch.rand(2, 3, 128, 128)).square().mean().backward()
    gate = grown.s32[-1].pw[1].weight  # the zero-scaled BatchNorm that opens the new block
    assert gate.grad is not None and gate.grad.abs().max() > 0


def test_weights_that_do_not_fit_are_refused(old_net):
    wider = PlateNet({"widths": [16, 32, 64, 128, 256]})
    with pytest.raises(RuntimeError, match="size mismatch"):
        wider.load_grown(old_net.state_dict())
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


def test_a_stored_network_grows_but_never_shrinks():
    from train import planned_arch
    stored = {"extra": {"s16": 2}}
    assert planned_arch(stored, {"s32": 1})["extra"] == {"s8": 0, "s16": 2, "s32": 1, "s64": 0}
    assert planned_arch(None, {})["extra"] == {"s8": 0, "s16": 0, "s32": 0, "s64": 0}
    with pytest.raises(SystemExit, match="would drop"):
        planned_arch(stored, {"s16": 1})
