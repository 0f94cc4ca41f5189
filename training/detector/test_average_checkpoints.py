"""Averaging a run's saves: the mean network is what the exporter and the evaluations load,
and saves of different networks are refused."""
import pytest

torch = pytest.importorskip("torch")

from average_checkpoints import main  # noqa: E402
from model import PlateNet  # noqa: E402
from stored_net import load_net  # noqa: E402


def save(path, arch, seed, step):
    torch.manual_seed(seed)
    net = PlateNet(arch)
    with torch.no_grad():
        for name, buf in net.named_buffers():
            if buf.is_floating_point():
                buf.uniform_(0.5, 1.5)
            else:
                buf.fill_(step)
    state = net.state_dict()
    torch.save({"model": state, "ema": state, "opt": {}, "step": step, "arch": arch}, path)
    return state


def test_mean_of_the_saves_loads_as_a_network_with_the_last_counters(tmp_path):
    states = [save(tmp_path / f"s{i}.pt", None, seed=i, step=100 * (i + 1)) for i in range(3)]
    main([str(tmp_path / "avg.pt")] + [str(tmp_path / f"s{i}.pt") for i in range(3)])

    got = load_net(tmp_path / "avg.pt").state_dict()
    for name, value in got.items():
        if value.is_floating_point():
            assert torch.allclose(value, sum(s[name] for s in states) / 3, atol=1e-6), name
        else:
            assert torch.equal(value, states[-1][name]), name
    stored = torch.load(tmp_path / "avg.pt", map_location="cpu")
    assert stored["step"] == 300 and stored["averaged"] == 3


@pytest.mark.parametrize("other, message", [
    ({"widths": [24, 48, 80, 160, 224], "head": 96}, "another network"),
    ("not a checkpoint", "no EMA weights"),
])
def test_saves_of_another_network_or_no_checkpoint_are_refused(tmp_path, other, message):
    save(tmp_path / "a.pt", None, seed=1, step=1)
    if isinstance(other, dict):
        save(tmp_path / "b.pt", other, seed=2, step=2)
    else:
        torch.save({"weights": {}}, tmp_path / "b.pt")
    with pytest.raises(SystemExit, match=message):
        main([str(tmp_path / "avg.pt"), str(tmp_path / "a.pt"), str(tmp_path / "b.pt")])
    assert not (tmp_path / "avg.pt").exists()
