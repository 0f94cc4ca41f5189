"""Averaging checkpoints: the mean of the weights that export would use, in a checkpoint
that loads like best.pt."""
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("cv2")

from reader import checkpoint  # noqa: E402
from reader.average import average_models  # noqa: E402

SMALL = {"widths": (32, 64, 128), "blocks": (1, 3, 3)}


def test_average_is_the_mean_of_the_exported_weights_and_refuses_other_networks(tmp_path):
    torch.manual_seed(4)
    a, b, live = (checkpoint.build_model(SMALL) for _ in range(3))
    checkpoint.save(tmp_path / "a.pt", a, None, None, 10, {})   # best.pt style: no EMA copy
    checkpoint.save(tmp_path / "b.pt", live, b, None, 20, {})   # last.pt style: EMA is b
    got = average_models([tmp_path / "a.pt", tmp_path / "b.pt"]).state_dict()
    for key, value in a.state_dict().items():
        other = b.state_dict()[key]
        want = (value + other) / 2 if value.is_floating_point() else other
        assert torch.allclose(got[key], want), key
    checkpoint.save(tmp_path / "avg.pt", average_models([tmp_path / "a.pt", tmp_path / "a.pt"]), None, None, 10, {})
    x = torch.rand(2, 3, 64, 192)
    with torch.no_grad():
        assert torch.allclose(checkpoint.load_model(tmp_path / "avg.pt")(x), a.eval()(x), atol=1e-5)
    checkpoint.save(tmp_path / "big.pt", checkpoint.build_model({**SMALL, "blocks": (1, 3, 5)}), None, None, 5, {})
    with pytest.raises(ValueError, match="architecture"):
        average_models([tmp_path / "a.pt", tmp_path / "big.pt"])
