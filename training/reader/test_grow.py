"""Growing the reader: the grown network starts as the same function, and the architecture
travels with the checkpoint."""
import pytest

torch = pytest.importorskip("torch")

from reader import checkpoint  # noqa: E402
from reader.grow import grow  # noqa: E402


def trained_like_small():
    """A small network with non-trivial BatchNorm statistics and gammas, as after training."""
    torch.manual_seed(1)
    small = checkpoint.build_model()
    for module in small.modules():
        if isinstance(module, torch.nn.BatchNorm2d):
            module.weight.data.uniform_(0.5, 1.5)
            module.bias.data.uniform_(-0.2, 0.2)
            module.running_mean.uniform_(-0.3, 0.3)
            module.running_var.uniform_(0.5, 2.0)
    return small.eval()


@pytest.mark.parametrize("arch", [
    {"blocks": (2, 4, 4)},
    {"widths": (32, 80, 128)},
    {"widths": (48, 80, 128), "blocks": (2, 3, 4)},
    {"ff_width": 512},
    {"decoder_layers": 3, "ff_width": 480, "widths": (32, 64, 128)},
    {"ctc_context": 2},
])
def test_grown_network_reads_exactly_like_the_original(arch, tmp_path):
    small = trained_like_small()
    big = grow(small, arch).eval()
    assert sum(p.numel() for p in big.parameters()) > sum(p.numel() for p in small.parameters())
    x = torch.rand(4, 3, 64, 192)
    with torch.no_grad():
        want = small(x)
        assert torch.allclose(big(x), want, atol=1e-5)
        # The CTC head too, which reads through the new column blocks.
        assert torch.allclose(big.forward_train(x)[1], small.forward_train(x)[1], atol=1e-5)
        # ... and after a round trip through a checkpoint, which must rebuild the grown network.
        checkpoint.save(tmp_path / "grown.pt", big, None, None, 7, {})
        assert torch.allclose(checkpoint.load_model(tmp_path / "grown.pt")(x), want, atol=1e-5)
        checkpoint.save_compact(tmp_path / "grown.weights", big)
        assert torch.allclose(checkpoint.load_model(tmp_path / "grown.weights")(x), want, atol=1e-2)


def test_grown_network_can_learn_in_its_new_parts():
    big = grow(trained_like_small(), {"widths": (32, 64, 128), "blocks": (1, 3, 2)}).train()
    logits, ctc = big.forward_train(torch.rand(2, 3, 64, 192))
    (logits.square().mean() + ctc.square().mean()).backward()
    new_block = big.backbone[6]   # the third block of stage three
    assert new_block.pw[1].weight.grad.abs().sum() > 0
    # Zero connections from the new channels into the old ones get gradients too.
    assert big.backbone[7][0].weight.grad[:, 96:].abs().sum() > 0


def test_grown_decoder_can_learn_in_its_new_parts():
    big = grow(trained_like_small(), {"decoder_layers": 3, "ff_width": 480}).train()
    logits, _ = big.forward_train(torch.rand(2, 3, 64, 192))
    logits.square().mean().backward()
    assert big.layers[2].out.weight.grad.abs().sum() > 0
    assert big.layers[2].ff[3].weight.grad.abs().sum() > 0
    assert big.layers[0].ff[3].weight.grad[:, 320:].abs().sum() > 0


def test_checkpoints_without_block_counts_load_as_the_first_design(tmp_path):
    small = trained_like_small()
    state = {"model": small.state_dict(), "ema": None, "step": 3,
             "arch": {"dim": 160, "widths": (32, 64, 96), "slots": 16, "input_size": (64, 192)}}
    torch.save(state, tmp_path / "old.pt")
    loaded = checkpoint.load_model(tmp_path / "old.pt")
    assert loaded.arch["blocks"] == (1, 2, 2)
    x = torch.rand(1, 3, 64, 192)
    with torch.no_grad():
        assert torch.equal(loaded(x), small(x))


@pytest.mark.parametrize("arch, message", [
    ({"dim": 192}, "keeps dim"),
    ({"widths": (32, 48, 96)}, "narrow"),
    ({"blocks": (1, 1, 2)}, "shrink"),
    ({"ff_width": 256}, "shrink the decoder"),
    ({"decoder_layers": 1}, "shrink the decoder"),
])
def test_growth_refuses_to_change_what_it_cannot_keep(arch, message):
    with pytest.raises(ValueError, match=message):
        grow(trained_like_small(), arch)
