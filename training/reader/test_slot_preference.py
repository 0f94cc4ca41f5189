"""The preference sweep combines the two heads' readings exactly as the exported graph does."""
import numpy as np
import torch

from reader.model import collapse_ctc, more_confident, read_confidence
from reader.slot_preference import exact_by_preference
from reader.train import greedy_text


def test_sweep_keeps_the_reading_the_graph_keeps_at_every_preference():
    torch.manual_seed(11)
    slots = torch.randn(64, 8, 40) * 3
    ctc = collapse_ctc(torch.randn(64, 12, 40) * 3, 8)
    slot_texts, ctc_texts = greedy_text(slots), greedy_text(ctc)
    gains = (read_confidence(ctc) - read_confidence(slots)).numpy()
    # Truths that only one head reads, half each way, so a swapped choice shows.
    truths = [s if n % 2 else c for n, (s, c) in enumerate(zip(slot_texts, ctc_texts))]
    values = [-np.inf, float(np.median(gains)), 0.0, np.inf]
    hits = exact_by_preference(slot_texts, ctc_texts, gains, truths, values)
    for v in values:
        graph = greedy_text(more_confident(slots, ctc, v))
        assert list(hits[v]) == [g == t for g, t in zip(graph, truths)], v
    assert (hits[-np.inf] != hits[np.inf]).all()  # every crop shows which head was taken
