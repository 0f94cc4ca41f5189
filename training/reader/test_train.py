"""Where a new training run starts: the weights and step of a checkpoint or compact file."""
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("cv2")

from reader import checkpoint  # noqa: E402
from reader.train import new_run_start  # noqa: E402


def test_new_run_starts_at_the_step_and_function_of_its_weights(tmp_path):
    torch.manual_seed(3)
    trained = checkpoint.build_model({"widths": (32, 64, 128), "blocks": (1, 3, 3)}).eval()
    checkpoint.save_compact(tmp_path / "r.weights", trained, step=37209)
    checkpoint.save(tmp_path / "best.pt", trained, None, None, 512, {"best": 0.75})
    # A compact file of an earlier session, before compact files recorded their step.
    old = torch.load(tmp_path / "r.weights")
    del old["step"]
    torch.save(old, tmp_path / "old.weights")

    x = torch.rand(2, 3, 64, 192)
    with torch.no_grad():
        want = trained(x)
    for name, step, best in (("r.weights", 37209, 0.0), ("best.pt", 512, 0.75), ("old.weights", 8000, 0.0)):
        model, got_step, got_best = new_run_start(tmp_path / name, curriculum_steps=8000)
        assert (got_step, got_best) == (step, best), name
        assert model.training and checkpoint.arch_of(model) == checkpoint.arch_of(trained)
        with torch.no_grad():
            assert torch.allclose(model.eval()(x), want, atol=2e-2), name
