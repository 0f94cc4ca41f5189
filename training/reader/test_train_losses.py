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


def test_distillation_pulls_only_the_chinese_crops_towards_the_teacher():
    from reader.train import chinese_crops, distillation_loss
    from reader.vocab import INDEX
    slots = torch.full((3, 5), IGNORE)
    slots[0, :3] = torch.tensor([INDEX["皖"], INDEX["A"], END])    # Chinese plate
    slots[1, :3] = torch.tensor([INDEX["A"], INDEX["1"], END])    # Latin plate
    slots[2, :2] = torch.tensor([INDEX["使"], END])               # Chinese special plate
    chosen = chinese_crops(slots)
    assert chosen.tolist() == [True, False, True]

    g = torch.Generator().manual_seed(5)
    student = torch.randn(3, 5, 40, generator=g, requires_grad=True)
    teacher = torch.randn(2, 5, 40, generator=g)
    loss = distillation_loss(student, teacher, slots, chosen, temperature=2.0)
    # The same scores as the teacher's cost nothing.
    same = student.detach().clone()
    same[chosen] = teacher
    assert distillation_loss(same, teacher, slots, chosen, 2.0).abs() < 1e-6
    # Gradients reach the Chinese crops' slots in use only, not the Latin crop nor unused slots.
    loss.backward()
    touched = student.grad.abs().sum(-1) > 0
    assert touched.tolist() == [[True] * 3 + [False] * 2, [False] * 5, [True] * 2 + [False] * 3]
    # Normalised like the slot cross-entropy (all 8 slots in use), scaled by T squared.
    used = slots != IGNORE
    t = (teacher / 2.0).log_softmax(-1)[used[chosen]]
    s = (student.detach() / 2.0).log_softmax(-1)[chosen][used[chosen]]
    want = (t.exp() * (t - s)).sum() * 4.0 / 8
    assert torch.allclose(loss.detach(), want, atol=1e-5)
    # A batch without Chinese crops adds nothing.
    latin = chinese_crops(slots[1:2])
    assert distillation_loss(student[1:2], teacher[:0], slots[1:2], latin, 2.0).item() == 0.0
