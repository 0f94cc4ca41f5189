"""The per-crop loss weights of training: equal weights are torch's plain losses, and a weight
of two counts a crop as if it stood twice in the batch."""
import pytest

torch = pytest.importorskip("torch")
F = torch.nn.functional

from reader.dataset import IGNORE  # noqa: E402
from reader.train import weighted_losses  # noqa: E402
from reader.vocab import BLANK, END  # noqa: E402


def batch(seed):
    g = torch.Generator().manual_seed(seed)
    texts = [[5, 9, 7], [12, 4], [6, 6, 8, 30, 11]]  # different lengths, a repeated token
    slots = torch.full((3, 8), IGNORE)
    ctc = torch.zeros(3, 6, dtype=torch.long)
    for i, t in enumerate(texts):
        slots[i, :len(t)] = torch.tensor(t)
        slots[i, len(t)] = END
        ctc[i, :len(t)] = torch.tensor(t)
    lengths = torch.tensor([len(t) for t in texts])
    return torch.randn(3, 8, 40, generator=g), torch.randn(12, 3, 40, generator=g), slots, ctc, lengths


def test_equal_weights_give_the_plain_losses():
    logits, ctc_logits, slots, ctc, lengths = batch(1)
    got = weighted_losses(logits, ctc_logits, slots, ctc, lengths, torch.full((3,), 2.0, dtype=torch.float64))
    log_probs = ctc_logits.log_softmax(-1)
    flat = torch.cat([t[:n] for t, n in zip(ctc, lengths)])
    want = (F.cross_entropy(logits.reshape(-1, 40), slots.reshape(-1), ignore_index=IGNORE),
            F.ctc_loss(log_probs, flat, torch.full((3,), 12), lengths, blank=BLANK, zero_infinity=True))
    assert torch.allclose(got[0], want[0]) and torch.allclose(got[1], want[1])


def test_a_weight_of_two_counts_a_crop_twice():
    logits, ctc_logits, slots, ctc, lengths = batch(2)
    weighted = weighted_losses(logits, ctc_logits, slots, ctc, lengths, torch.tensor([1.0, 2.0, 1.0]))
    twice = [0, 1, 1, 2]
    duplicated = weighted_losses(logits[twice], ctc_logits[:, twice], slots[twice], ctc[twice], lengths[twice],
                                 torch.ones(4))
    assert torch.allclose(weighted[0], duplicated[0]) and torch.allclose(weighted[1], duplicated[1])
    plain = weighted_losses(logits, ctc_logits, slots, ctc, lengths, torch.ones(3))
    assert not torch.allclose(weighted[0], plain[0])
