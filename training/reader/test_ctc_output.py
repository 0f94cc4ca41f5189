"""The reader's CTC reading collapsed into the slot output: it decodes greedily, per slot and
with region masks, to the CTC best path, in torch and through ONNX Runtime."""
import numpy as np
import pytest
import torch

from reader.checkpoint import build_model, with_output
from reader.model import collapse_ctc
from reader.train import greedy_text
from reader.vocab import BLANK, END, INDEX


def path_scores(path, classes=60):
    """CTC scores [1, S, C] whose best class at each position is the path's entry: a token,
    "-" for the blank or an integer class; the second best is always the digit 0."""
    scores = torch.zeros(1, len(path), classes)
    for s, step in enumerate(path):
        k = BLANK if step == "-" else step if isinstance(step, int) else INDEX[step]
        scores[0, s, k] = 6.0
        scores[0, s, INDEX["0"]] = max(scores[0, s, INDEX["0"]].item(), 3.0)
    return scores


@pytest.mark.parametrize("path, text", [
    (["A", "A", "-", "A", "B", "B", "-"], "AAB"),          # repeats merge unless a blank parts them
    (["-", "-", "-"], ""),                                  # nothing read: the first slot ends
    ([0, "7", 2, "7", END, "7"], "777"),                   # pad, unused and end part repeats like a blank
    (["1", "2", "3", "4", "5", "6", "-", "9"], "123456"),  # tokens past the slots are dropped (6 slots)
    (["서울", "-", "1", "2", "가"], "서울12가"),             # several-character tokens are one token
])
def test_collapsed_slots_decode_to_the_best_path(path, text):
    slots = 6 if path[0] == "1" else 16
    classes = max(INDEX["서울"], INDEX["가"]) + 1
    out = collapse_ctc(path_scores(path, classes), slots)
    assert out.shape == (1, slots, classes)
    assert greedy_text(out) == [text]


def test_a_region_mask_picks_the_best_allowed_class_where_the_token_starts():
    out = collapse_ctc(path_scores(["O", "O", "-", "B"]), 16)
    assert greedy_text(out) == ["OB"]
    digits_and_end = [INDEX[d] for d in "0123456789"] + [END]
    assert greedy_text(out, allowed=digits_and_end) == ["00"]


def test_exported_ctc_reader_reads_as_torch_and_each_crop_alone(tmp_path):
    onnx = pytest.importorskip("onnx")  # noqa: F841
    from reader.evaluate import OrtRunner, onnxruntime_dir
    from reader.export import export
    torch.manual_seed(5)
    model = with_output(build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1]}), "ctc").eval()
    with torch.no_grad():  # a head that starts tokens in several places, as a trained one does
        model.ctc_head.bias[4:40].normal_(0, 3)
    crops = torch.rand(3, 3, *model.input_size, generator=torch.Generator().manual_seed(2))
    with torch.no_grad():
        batch = model(crops).numpy()
        alone = np.concatenate([model(crops[i:i + 1]).numpy() for i in range(3)])
    assert np.abs(batch - alone).max() < 1e-4
    assert any(greedy_text(torch.from_numpy(batch)))
    path = tmp_path / "reader.onnx"
    export(model, path)
    if not (onnxruntime_dir() / "lib/libonnxruntime.so").exists():
        pytest.skip("ONNX Runtime is not set up (scripts/setup.sh)")
    got = OrtRunner(path).logits(crops.numpy())
    assert greedy_text(torch.from_numpy(got)) == greedy_text(torch.from_numpy(batch))
    assert np.abs(got - batch).max() < 1e-3
