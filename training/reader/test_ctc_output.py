"""The reader's CTC reading collapsed into the slot output: it decodes greedily, per slot and
with region masks, to the CTC best path, in torch and through ONNX Runtime; and the choice of
the more confident of the two readings."""
import numpy as np
import pytest
import torch

from reader.checkpoint import build_model, with_output
from reader.model import SLOT_PREFERENCE, collapse_ctc, more_confident, read_confidence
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


def slot_scores(texts_and_margins, classes=60, slots=6):
    """Slot scores reading each text, its tokens (and the end) ahead of the rest by a margin."""
    scores = torch.zeros(len(texts_and_margins), slots, classes)
    for n, (text, margin) in enumerate(texts_and_margins):
        for t, k in enumerate([INDEX[c] for c in text] + [END] * (slots - len(text))):
            scores[n, t, k] = margin
    return scores


def test_confidence_counts_the_slots_up_to_the_end():
    sure = slot_scores([("AB", 8.0)])
    unsure_after_end = sure.clone()
    unsure_after_end[0, 3:, END] = 0.1  # what follows the end is not read
    assert read_confidence(unsure_after_end) == pytest.approx(read_confidence(sure).item())
    assert read_confidence(slot_scores([("AB", 2.0)])) < read_confidence(sure)
    p = torch.softmax(sure[0, 0], -1).max().item()
    assert read_confidence(sure).item() == pytest.approx(3 * np.log(p), rel=1e-4)


def test_each_crop_takes_the_more_confident_reading_the_slots_unless_clearly_surer():
    slots = slot_scores([("AB", 8.0), ("CD", 2.0), ("EF", 5.0)])
    ctc = slot_scores([("XY", 4.0), ("ZW", 6.0), ("EF", 5.0)])
    assert greedy_text(more_confident(slots, ctc)) == ["AB", "ZW", "EF"]
    # A CTC reading surer by less than the preference leaves the slots' reading.
    unsure = slot_scores([("CD", 2.0)])
    for margin in np.linspace(2.0, 4.0, 201):
        ctc = slot_scores([("ZW", float(margin))])
        gain = (read_confidence(ctc) - read_confidence(unsure)).item()
        assert greedy_text(more_confident(unsure, ctc)) == (["ZW"] if gain > SLOT_PREFERENCE else ["CD"])
    assert gain > SLOT_PREFERENCE  # the sweep reached both sides


@pytest.mark.parametrize("output", ["ctc", "both"])
def test_exported_reader_reads_as_torch_and_each_crop_alone(tmp_path, output):
    onnx = pytest.importorskip("onnx")  # noqa: F841
    from reader.evaluate import OrtRunner, onnxruntime_dir
    from reader.export import export
    torch.manual_seed(5)
    model = with_output(build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1], "ctc_context": 1}), output).eval()
    with torch.no_grad():  # a head that starts tokens in several places, as a trained one does
        model.ctc_head.bias[4:40].normal_(0, 3)
        model.ctc_context[0].out.weight.normal_(0, 0.05)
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


@pytest.mark.parametrize("preference, reads_as", [(1e3, "slots"), (-1e3, "ctc")])
def test_the_exported_slot_preference_decides_which_reading_the_graph_keeps(tmp_path, preference, reads_as):
    """The preference is a constant of the exported graph: at either extreme the combined
    reader gives exactly one head's scores through ONNX Runtime."""
    pytest.importorskip("onnx")
    from reader.evaluate import OrtRunner, onnxruntime_dir
    from reader.export import export
    torch.manual_seed(7)
    model = build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1], "output": "both"}).eval()
    with torch.no_grad():
        model.ctc_head.bias[4:40].normal_(0, 3)
    with_output(model, "both", preference)
    crops = torch.rand(3, 3, *model.input_size, generator=torch.Generator().manual_seed(4))
    with torch.no_grad():
        want = with_output(build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1]}), reads_as)
        want.load_state_dict(model.state_dict())
        want = want.eval()(crops).numpy()
    path = tmp_path / "reader.onnx"
    export(model, path)
    if not (onnxruntime_dir() / "lib/libonnxruntime.so").exists():
        pytest.skip("ONNX Runtime is not set up (scripts/setup.sh)")
    assert np.abs(OrtRunner(path).logits(crops.numpy()) - want).max() < 1e-3


def test_a_slot_preference_needs_the_combined_reading():
    model = build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1]})
    with pytest.raises(ValueError, match="output 'both'"):
        with_output(model, "slots", 0.25)
    assert with_output(model, "both", 0.25).slot_preference == 0.25
