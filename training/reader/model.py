"""The reader network: a small CNN, one transformer layer over the feature map, and a
fixed-slot parallel decoder (learned slot queries attending to the features).

Output: [N, T, C] raw class scores, one row per slot; slot t holds the t-th token of the
plate, then the end class (3). Two-line plates work because the slots attend to the whole
2-D feature map. An auxiliary CTC head over the feature rows helps the network start
learning; it is used in training only and is not exported.
"""
import torch
from torch import nn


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


class Reader(nn.Module):
    def __init__(self, n_classes, slots=16, dim=160, input_size=(64, 192), widths=(32, 64, 128)):
        super().__init__()
        self.input_size = tuple(input_size)
        self.slots = slots
        w1, w2, w3 = widths
        self.backbone = nn.Sequential(
            conv_bn(3, w1, 2),                # H/2, W/2
            conv_bn(w1, w2, 2),               # H/4, W/4
            SepBlock(w2),
            conv_bn(w2, w3, (2, 1)),          # H/8, W/4
            SepBlock(w3), SepBlock(w3),
            conv_bn(w3, dim, 2),              # H/16, W/8
            SepBlock(dim),
        )
        fh, fw = input_size[0] // 16, input_size[1] // 8
        self.feature_shape = (fh, fw)
        self.pos = nn.Parameter(torch.zeros(1, fh * fw, dim))
        nn.init.normal_(self.pos, std=0.02)
        self.encoder = nn.TransformerEncoderLayer(dim, 4, dim * 2, dropout=0.0, batch_first=True,
                                                  norm_first=True)
        self.queries = nn.Parameter(torch.randn(1, slots, dim) * 0.02)
        self.cross1 = nn.MultiheadAttention(dim, 4, batch_first=True)
        self.norm_q1 = nn.LayerNorm(dim)
        self.ff1 = nn.Sequential(nn.LayerNorm(dim), nn.Linear(dim, dim * 2), nn.ReLU(), nn.Linear(dim * 2, dim))
        self.cross2 = nn.MultiheadAttention(dim, 4, batch_first=True)
        self.norm_q2 = nn.LayerNorm(dim)
        self.ff2 = nn.Sequential(nn.LayerNorm(dim), nn.Linear(dim, dim * 2), nn.ReLU(), nn.Linear(dim * 2, dim))
        self.norm_out = nn.LayerNorm(dim)
        self.head = nn.Linear(dim, n_classes)
        self.ctc_head = nn.Linear(dim, n_classes)
        # Fixed input normalisation inside the graph: the reader feeds RGB in 0..1.
        self.register_buffer("mean", torch.tensor([0.5, 0.5, 0.5]).view(1, 3, 1, 1))
        self.register_buffer("std", torch.tensor([0.25, 0.25, 0.25]).view(1, 3, 1, 1))

    def features(self, x):
        f = self.backbone((x - self.mean) / self.std)       # [N, D, fh, fw]
        return f

    def decode(self, f):
        n, d, fh, fw = f.shape
        seq = f.flatten(2).transpose(1, 2) + self.pos        # [N, fh*fw, D]
        seq = self.encoder(seq)
        q = self.queries.expand(n, -1, -1)
        qn = self.norm_q1(q)
        q = q + self.cross1(qn, seq, seq, need_weights=False)[0]
        q = q + self.ff1(q)
        qn = self.norm_q2(q)
        q = q + self.cross2(qn, seq, seq, need_weights=False)[0]
        q = q + self.ff2(q)
        return self.head(self.norm_out(q)), seq

    def forward(self, x):
        return self.decode(self.features(x))[0]

    def forward_train(self, x):
        """Slot scores [N, T, C] and CTC scores [S, N, C] over the feature rows, top rows first."""
        f = self.features(x)
        logits, seq = self.decode(f)
        n, d, fh, fw = f.shape
        # Upper and lower half of the map, each pooled over its rows, one after the other:
        # two-line plates read the top line first.
        grid = seq.reshape(n, fh, fw, d)
        halves = torch.cat([grid[:, : fh // 2].mean(1), grid[:, fh // 2:].mean(1)], dim=1)
        ctc = self.ctc_head(halves).transpose(0, 1)           # [2*fw, N, C]
        return logits, ctc
