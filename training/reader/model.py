"""The reader network: a small CNN and a fixed-slot parallel decoder (learned slot queries
attending to the 2-D feature map in two layers, more in grown networks).

Output: [N, T, C] raw class scores, one row per slot; slot t holds the t-th token of the
plate, then the end class (3). Two-line plates work because the slots attend to the whole
feature map. A second head reads the feature map's columns with a CTC loss, the upper half's
then the lower half's (two-line plates read the top line first). It is trained together with
the slots; a reader exported with output "ctc" takes its reading instead, collapsed into the
same slot output inside the graph (collapse_ctc), so the reader's interface stays the same,
and with output "both" each crop takes the more confident of the two readings.
The attention is written out by hand with static head sizes, which keeps the exported graph
small and fast on one CPU core.
"""
import math

import torch
from torch import nn

OUTPUTS = ("slots", "ctc", "both")
END_CLASS = 3  # the vocabulary's end index; classes below it give no text
# A score no softmax gives weight to beside a real one, yet finite (no NaN from exp and sums).
NEVER = -1e4


def collapse_ctc(scores, slots):
    """CTC scores [N, S, C] (S column positions) to slot scores [N, T, C] that decode greedily
    to the CTC's best path: slot t holds the log-probabilities of the position where the t-th
    token starts (a class above the end class that differs from the position before, blanks
    and the other no-text classes between), with the no-text classes and the end class ruled
    out; the slots after the last token say "end". A per-slot region mask then picks the best
    allowed class of that position. Tokens past the slots are dropped."""
    logp = scores.log_softmax(-1)
    best = logp.argmax(-1)                                                  # [N, S]
    before = torch.cat([torch.full_like(best[:, :1], -1), best[:, :-1]], 1)
    starts = (best > END_CLASS) & (best != before)
    slot_of = starts.long().cumsum(1) - 1                                   # [N, S]
    where = (slot_of.unsqueeze(1) == torch.arange(slots).view(1, -1, 1)) & starts.unsqueeze(1)
    where = where.to(logp.dtype)                                            # [N, T, S]
    filled = torch.matmul(where, logp)                                      # [N, T, C]
    classes = torch.arange(logp.shape[-1])
    end_only = (classes != END_CLASS).to(logp.dtype) * NEVER
    # Set, not added: scores near NEVER would lose the log-probabilities' digits.
    return torch.where(where.sum(-1, keepdim=True) > 0, filled.masked_fill(classes <= END_CLASS, NEVER), end_only)


def conv_bn(cin, cout, stride=1, groups=1, k=3):
    return nn.Sequential(nn.Conv2d(cin, cout, k, stride, k // 2, groups=groups, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class SepBlock(nn.Module):
    """Depthwise-separable residual block: cheap on one CPU core."""

    def __init__(self, ch):
        super().__init__()
        self.dw = nn.Sequential(nn.Conv2d(ch, ch, 3, 1, 1, groups=ch, bias=False), nn.BatchNorm2d(ch))
        self.pw = nn.Sequential(nn.Conv2d(ch, ch, 1, bias=False), nn.BatchNorm2d(ch))
        self.act = nn.ReLU(inplace=True)

    def forward(self, x):
        return self.act(x + self.pw(self.act(self.dw(x))))


def read_confidence(scores):
    """Log of what the reader reports as a read's confidence, per crop: the product of each
    slot's largest probability up to and including the first slot that ends the plate."""
    p = scores.softmax(-1)
    best, chosen = p.max(-1)                                                # [N, T]
    ends = (chosen == END_CLASS).to(p.dtype)
    after_end = (ends.cumsum(1) - ends) > 0
    return torch.where(after_end, torch.zeros_like(best), best.clamp(min=1e-30).log()).sum(1)


# How much surer (in log confidence) the CTC reading must be to be taken over the slots': at
# 0 the synthetic validation lost 1.3 points against the slots alone (CJK plates, which the CTC
# reads worse) while the real eval splits gained; at 0.5 it lost nothing and the real splits
# gained most (run 19, step 72812: larger validation set 78.3 against 78.1 % for the slots
# alone, real eval splits pooled 78.3 against 72.7 %; 77.0 % at 1, 74.8 % at 2). Swept again
# on the real training rows and the synthetic set (slot_preference.py; runs 18 and 22): 0.5
# read best of 0-0.5 on both, lower values losing the CJK plates and the square two-row ones.
# The default of ship.py --slot-preference.
SLOT_PREFERENCE = 0.5


def more_confident(slots, ctc, preference=SLOT_PREFERENCE):
    """Per crop, whichever of the two slot outputs reads with the higher confidence, the slot
    decoder's unless the CTC reading is surer by `preference`: two heads that err on
    different plates, and are surer where right."""
    take_slots = read_confidence(slots) + preference >= read_confidence(ctc)
    return torch.where(take_slots.view(-1, 1, 1), slots, ctc)


class ColumnBlock(nn.Module):
    """Context for the CTC reading: a residual depthwise convolution over the pooled columns of
    both halves of the map (3 rows of 2 halves by 5 columns) and a pointwise one, so that each
    column sees its neighbours and the other half. Depthwise, as a full 3x5 convolution at 160
    channels cost the reader about 0.4 ms per block on one core. Its output starts at zero: a
    network grown with it computes what it did before."""

    def __init__(self, dim):
        super().__init__()
        self.conv = nn.Conv2d(dim, dim, (3, 5), padding=(1, 2), groups=dim)
        self.act = nn.ReLU(inplace=True)
        self.out = nn.Conv2d(dim, dim, 1)
        nn.init.zeros_(self.out.weight)
        nn.init.zeros_(self.out.bias)

    def forward(self, x):
        return x + self.out(self.act(self.conv(x)))


class SlotLayer(nn.Module):
    """Slot queries attend to the features (keys and values shared by all layers), then a
    feed-forward step; pre-norm residual form."""

    def __init__(self, dim, heads, ff_width, slots):
        super().__init__()
        self.dim, self.heads, self.slots = dim, heads, slots
        self.norm = nn.LayerNorm(dim)
        self.q = nn.Linear(dim, dim)
        self.out = nn.Linear(dim, dim)
        self.ff = nn.Sequential(nn.LayerNorm(dim), nn.Linear(dim, ff_width), nn.ReLU(), nn.Linear(ff_width, dim))

    def forward(self, q, k, v):
        # Shapes from the layer's own sizes, the batch left free (-1), so that the exported
        # graph holds constant shapes instead of working them out on every run. q may be the
        # learned queries [1, T, D] themselves, broadcast against the batch of k and v.
        hd = self.dim // self.heads
        qh = self.q(self.norm(q)).reshape(-1, self.slots, self.heads, hd).transpose(1, 2)  # [N, h, T, hd]
        attn = torch.softmax(torch.matmul(qh, k) * (1.0 / math.sqrt(hd)), dim=-1)          # k: [N, h, hd, S]
        mixed = torch.matmul(attn, v).transpose(1, 2).reshape(-1, self.slots, self.dim)    # v: [N, h, S, hd]
        q = q + self.out(mixed)
        return q + self.ff(q)


def backbone_layers(widths, dim, blocks):
    """The CNN as a flat list: each strided convolution followed by its stage's residual
    blocks. With the first design's block counts (1, 2, 2) the layer indices, and so the
    checkpoint keys, are those of the first design."""
    w1, w2, w3 = widths
    b2, b3, b4 = blocks
    return [conv_bn(3, w1, 2),                                  # H/2, W/2
            conv_bn(w1, w2, 2), *[SepBlock(w2) for _ in range(b2)],        # H/4, W/4
            conv_bn(w2, w3, (2, 1)), *[SepBlock(w3) for _ in range(b3)],   # H/8, W/4
            conv_bn(w3, dim, 2), *[SepBlock(dim) for _ in range(b4)]]      # H/16, W/8


class Reader(nn.Module):
    def __init__(self, n_classes, slots=16, dim=160, input_size=(64, 192), widths=(32, 64, 96), heads=4,
                 blocks=(1, 2, 2), decoder_layers=2, ff_width=None, output="slots", ctc_context=0,
                 slot_preference=SLOT_PREFERENCE):
        super().__init__()
        if output not in OUTPUTS:
            raise ValueError(f"reader output {output!r} is none of {OUTPUTS}")
        self.output = output
        # An export choice, not a trained one: the graph holds it as a constant.
        self.slot_preference = float(slot_preference)
        self.input_size = tuple(input_size)
        self.slots, self.heads = slots, heads
        self.backbone = nn.Sequential(*backbone_layers(widths, dim, blocks))
        fh, fw = input_size[0] // 16, input_size[1] // 8
        self.pos = nn.Parameter(torch.randn(1, dim, fh, fw) * 0.02)
        self.kv = nn.Conv2d(dim, 2 * dim, 1)
        self.queries = nn.Parameter(torch.randn(1, slots, dim) * 0.02)
        ff_width = ff_width or 2 * dim
        self.layers = nn.ModuleList([SlotLayer(dim, heads, ff_width, slots) for _ in range(decoder_layers)])
        self.norm_out = nn.LayerNorm(dim)
        self.head = nn.Linear(dim, n_classes)
        self.ctc_context = nn.Sequential(*[ColumnBlock(dim) for _ in range(ctc_context)])
        self.ctc_head = nn.Linear(dim, n_classes)
        # Fixed input normalisation inside the graph: the reader feeds RGB in 0..1.
        self.register_buffer("mean", torch.tensor([0.5, 0.5, 0.5]).view(1, 3, 1, 1))
        self.register_buffer("std", torch.tensor([0.25, 0.25, 0.25]).view(1, 3, 1, 1))

    def features(self, x):
        return self.backbone((x - self.mean) / self.std) + self.pos       # [N, D, fh, fw]

    def decode(self, f):
        _, d, fh, fw = self.pos.shape  # the sizes of f, as constants (see SlotLayer.forward)
        hd = d // self.heads
        kv = self.kv(f).reshape(-1, 2, self.heads, hd, fh * fw)
        k, v = kv[:, 0], kv[:, 1].transpose(2, 3)
        q = self.queries  # the first layer broadcasts it against the batch
        for layer in self.layers:
            q = layer(q, k, v)
        return self.head(self.norm_out(q))

    def ctc_scores(self, f):
        """CTC scores [N, S, C] over the columns of the map's upper half, then its lower half's,
        each pooled over its rows: two-line plates read the top line first."""
        _, d, fh, fw = self.pos.shape
        halves = torch.stack([f[:, :, : fh // 2].mean(2), f[:, :, fh // 2:].mean(2)], dim=2)  # [N, D, 2, fw]
        columns = self.ctc_context(halves).reshape(-1, d, 2 * fw)
        return self.ctc_head(columns.transpose(1, 2))

    def forward(self, x):
        f = self.features(x)
        if self.output == "ctc":
            return collapse_ctc(self.ctc_scores(f), self.slots)
        if self.output == "both":
            return more_confident(self.decode(f), collapse_ctc(self.ctc_scores(f), self.slots),
                                  self.slot_preference)
        return self.decode(f)

    def forward_train(self, x):
        """Slot scores [N, T, C] and CTC scores [S, N, C] (the layout torch's CTC loss takes)."""
        f = self.features(x)
        return self.decode(f), self.ctc_scores(f).transpose(0, 1)
