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


def test_larger_validation_set_is_rendered_once_and_reads_like_the_crops_it_holds(tmp_path, monkeypatch):
    from types import SimpleNamespace

    from reader import train
    from reader.dataset import fixed_set
    shape = SimpleNamespace(input_size=(64, 192), slots=16)
    stored = train.large_validation_set(shape, tmp_path, size=(6, 11))
    drawn = fixed_set(6, (64, 192), 16, seed=11, split="heldout")
    assert [(t, r) for _, t, r in stored] == [(t, r) for _, t, r in drawn]
    assert all(s.dtype == torch.uint8 and torch.equal(s.float() / 255.0, d) for (s, _, _), (d, _, _) in zip(stored, drawn))
    # The second call reads the cache instead of rendering.
    monkeypatch.setattr(train, "fixed_set", lambda *a, **k: pytest.fail("rendered again"))
    again = train.large_validation_set(shape, tmp_path, size=(6, 11))
    assert all(torch.equal(a[0], b[0]) for a, b in zip(again, stored))
    # The evaluation reads stored crops as the float crops they came from: half of them are
    # labelled with what the network reads from the float crop, the rest with no readable text.
    torch.manual_seed(0)
    model = checkpoint.build_model().eval()
    with torch.no_grad():
        reads = train.greedy_text(model(torch.stack([d[0] for d in drawn])))
    labelled = [(s, reads[i] if i % 2 else "?", r) for i, (s, _, r) in enumerate(stored)]
    assert train.evaluate(model, labelled, batch=4) == 0.5


def test_greedy_reads_within_the_region_classes_and_stops_at_the_end():
    from reader import train
    from reader.vocab import END, INDEX
    logits = torch.zeros(1, 4, 50)
    a, b, one, i = INDEX["A"], INDEX["B"], INDEX["1"], INDEX["I"]
    logits[0, 0, [a, b]] = torch.tensor([5.0, 4.0])
    logits[0, 1, [i, one]] = torch.tensor([5.0, 3.0])
    logits[0, 2, END] = 5.0
    logits[0, 3, a] = 9.0  # after the end: never read
    assert train.greedy_text(logits) == ["AI"]
    # A region without A and I: the next best allowed class of each slot.
    assert train.greedy_text(logits, allowed=[b, one, END]) == ["B1"]
