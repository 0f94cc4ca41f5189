"""Readers on the line between two networks: the weights mixed, counters kept, and networks of
different shapes refused."""
import pytest
import torch

from reader.checkpoint import build_model, load_model, save
from reader.interpolate import interpolate, main

SMALL = {"widths": (8, 16, 24), "blocks": (1, 1, 1), "dim": 32, "ff_width": 64, "decoder_layers": 1}


def _reader(seed, arch=SMALL):
    torch.manual_seed(seed)
    model = build_model(arch)
    with torch.no_grad():
        for p in model.parameters():
            p.add_(torch.randn_like(p))
    return model


def test_weights_lie_on_the_line_and_the_result_loads_as_a_checkpoint(tmp_path):
    base, tuned = _reader(1), _reader(2)
    for path, model in ((tmp_path / "base.pt", base), (tmp_path / "tuned.pt", tuned)):
        save(path, model, None, None, 100, {})
    assert main(["interpolate.py", str(tmp_path / "base.pt"), str(tmp_path / "tuned.pt"),
                 "--alpha", "0.25", "--out", str(tmp_path / "mixed.pt")]) == 0
    mixed = load_model(tmp_path / "mixed.pt").state_dict()
    a, b = base.state_dict(), tuned.state_dict()
    for key, value in mixed.items():
        if value.is_floating_point():
            torch.testing.assert_close(value, 0.75 * a[key] + 0.25 * b[key])
        else:
            assert torch.equal(value, b[key]), key
    assert torch.load(tmp_path / "mixed.pt")["step"] == 100


@pytest.mark.parametrize("other, alpha, message", [
    (dict(SMALL, dim=48), 0.5, "the networks differ"),
    (SMALL, 1.5, "outside 0 to 1"),
])
def test_mismatched_networks_and_alphas_are_refused(other, alpha, message):
    with pytest.raises(ValueError, match=message):
        interpolate(_reader(1), _reader(2, other), alpha)
