"""The plate detector network: a small fully convolutional net with one candidate per
8x8 cell (centre heat-map, centre offset and log box size), and the export wrapper
that decodes the cells into the top 50 rows [cx, cy, w, h, score] inside the graph.

The same weights serve 320x320 and 640x640 inputs: everything is convolutional and
the decoded boxes are fractions of the input.
"""
import torch
import torch.nn as nn
import torch.nn.functional as F

STRIDE = 8
TOP_K = 50
# Box sizes are predicted as exp(log_size) * SIZE_UNIT cells.
SIZE_UNIT = 4.0


def conv_bn(cin, cout, k=3, stride=1, groups=1, act=True):
    layers = [nn.Conv2d(cin, cout, k, stride, k // 2, groups=groups, bias=False),
              nn.BatchNorm2d(cout)]
    if act:
        layers.append(nn.ReLU(inplace=True))
    return nn.Sequential(*layers)


class SeparableBlock(nn.Module):
    """Depth-wise 3x3 then point-wise 1x1; residual when the shape is kept."""

    def __init__(self, cin, cout, stride=1):
        super().__init__()
        self.dw = conv_bn(cin, cin, 3, stride, groups=cin)
        self.pw = conv_bn(cin, cout, 1, act=False)
        self.residual = stride == 1 and cin == cout

    def forward(self, x):
        y = self.pw(self.dw(x))
        if self.residual:
            y = y + x
        return F.relu(y)


# The architecture as checkpoints record it. `extra` counts the residual blocks added to a
# stage after the first runs; the network of the first four sessions has none.
STAGES = ("s8", "s16", "s32", "s64")
BASE_ARCH = {"widths": [16, 32, 64, 128, 192], "head": 64, "extra": {s: 0 for s in STAGES}}


def full_arch(arch: dict | None) -> dict:
    """A recorded architecture with every key present (None: the original network)."""
    arch = arch or {}
    extra = {s: int((arch.get("extra") or {}).get(s, 0)) for s in STAGES}
    return {"widths": list(arch.get("widths", BASE_ARCH["widths"])),
            "head": int(arch.get("head", BASE_ARCH["head"])), "extra": extra}


def stored_region(shape) -> tuple:
    """Where a stored tensor of this shape sits in its widened place: the leading slice of
    every dimension."""
    return tuple(slice(0, n) for n in shape)


def growing_block(c):
    """A residual block that starts as the identity: its last BatchNorm scales by zero, and
    its input is already non-negative (the previous block's ReLU), so ReLU(0 + x) = x. A
    network grown by such blocks computes exactly what it computed before."""
    block = SeparableBlock(c, c)
    nn.init.zeros_(block.pw[1].weight)
    nn.init.zeros_(block.pw[1].bias)
    return block


class PlateNet(nn.Module):
    """Backbone to stride 64, a light top-down path back to stride 8, and the head. The
    stride-64 level gives near plates (up to most of the picture width) enough context."""

    def __init__(self, arch: dict | None = None):
        super().__init__()
        self.arch = full_arch(arch)
        c1, c2, c3, c4, c5 = self.arch["widths"]
        head = self.arch["head"]
        extra = self.arch["extra"]
        self.stem = nn.Sequential(conv_bn(3, c1, 3, 2), SeparableBlock(c1, c2, 2))  # /4
        self.s8 = nn.Sequential(SeparableBlock(c2, c3, 2), SeparableBlock(c3, c3),
                                SeparableBlock(c3, c3), *[growing_block(c3) for _ in range(extra["s8"])])
        self.s16 = nn.Sequential(SeparableBlock(c3, c4, 2), SeparableBlock(c4, c4),
                                 SeparableBlock(c4, c4), *[growing_block(c4) for _ in range(extra["s16"])])
        self.s32 = nn.Sequential(SeparableBlock(c4, c5, 2), SeparableBlock(c5, c5),
                                 *[growing_block(c5) for _ in range(extra["s32"])])
        self.s64 = nn.Sequential(SeparableBlock(c5, c5, 2), SeparableBlock(c5, c5),
                                 *[growing_block(c5) for _ in range(extra["s64"])])
        # no activation, so that a zero start (see below) still passes gradients
        self.lat64 = conv_bn(c5, head, 1, act=False)
        self.lat32 = conv_bn(c5, head, 1)
        self.lat16 = conv_bn(c4, head, 1)
        self.lat8 = conv_bn(c3, head, 1)
        self.smooth16 = SeparableBlock(head, head)
        self.smooth8 = SeparableBlock(head, head)
        self.head = nn.Sequential(SeparableBlock(head, head), nn.Conv2d(head, 5, 1))
        # Start with a low plate prior so early training is not swamped by background.
        nn.init.constant_(self.head[-1].bias, 0.0)
        with torch.no_grad():
            self.head[-1].bias[0] = -4.6
        # The stride-64 path starts silent, so weights of a net without it load unchanged.
        nn.init.zeros_(self.lat64[1].weight)

    def load_grown(self, state: dict) -> list[str]:
        """Loads the weights of a smaller network of the same family: whole added blocks may
        be missing (they keep their identity start), and a tensor may be narrower than its
        place here (a widened stage). A narrower tensor fills the leading channels; the
        weights by which its old output channels would read the added input channels start
        at zero, so the old channels compute what they did, and nothing downstream reads the
        added channels until training opens those weights (they learn from the first step,
        since the added channels carry signal). Returns the names of the missing tensors."""
        own = self.state_dict()
        unexpected = [k for k in state if k not in own]
        if unexpected:
            raise ValueError(f"weights do not fit this network: {unexpected[:5]}")
        misfit = [k for k, t in state.items() if t.dim() != own[k].dim()
                  or any(a > b for a, b in zip(t.shape, own[k].shape))]
        if misfit:
            raise ValueError(f"weights are wider than this network: {misfit[:5]}")
        added = {f"{stage}.{i}." for stage in STAGES
                 for i in range(len(getattr(self, stage)) - self.arch["extra"][stage],
                                len(getattr(self, stage)))}
        stray = [k for k in own if k not in state and not any(k.startswith(a) for a in added)]
        if stray:
            raise ValueError(f"weights lack tensors of the network they must grow from: {stray[:5]}")
        with torch.no_grad():
            for k, t in state.items():
                if t.dim() == 4:  # old outputs do not read the added inputs
                    own[k][: t.shape[0], t.shape[1]:] = 0
                own[k][stored_region(t.shape)] = t
        return [k for k in own if k not in state]

    def forward(self, x):
        """Returns the raw head map, 5 channels at stride 8:
        heat-map logit, centre offset x/y (cells), log width/height (in SIZE_UNIT cells)."""
        x4 = self.stem(x)
        x8 = self.s8(x4)
        x16 = self.s16(x8)
        x32 = self.s32(x16)
        x64 = self.s64(x32)
        p32 = self.lat32(x32) + F.interpolate(self.lat64(x64), scale_factor=2.0, mode="nearest")
        p16 = self.smooth16(self.lat16(x16) + F.interpolate(p32, scale_factor=2.0, mode="nearest"))
        p8 = self.smooth8(self.lat8(x8) + F.interpolate(p16, scale_factor=2.0, mode="nearest"))
        return self.head(p8)


def box_scale(log_size):
    """A box side in size units from its head channel. The box loss decodes sizes with it
    too, so training and the exported graph read the channel alike."""
    return torch.exp(torch.clamp(log_size, -6.0, 4.0))


def decode(raw, score_offset: float = 0.0, small_offset: float = 0.0, small_width: float = 0.0,
           width_scale: float = 1.0, height_scale: float = 1.0):
    """Turns the head map (B x 5 x Gh x Gw) into B x (Gh*Gw) x 5 rows
    [cx, cy, w, h, score] in fractions of the input, keeping only local peaks.
    The offsets shift the logits after the peak test (a calibration per input size, see
    calibrate.py): score_offset for every box, small_offset in addition for boxes
    narrower than small_width of the input (the width as the network drew it). The scales
    widen every box about its centre: the pipeline cuts out exactly the box, and a box drawn
    tight to the plate's edge cuts its first or last character off in the reader's crop."""
    b, _, gh, gw = raw.shape
    heat = torch.sigmoid(raw[:, 0:1])
    peak = F.max_pool2d(heat, 3, 1, 1)
    is_peak = (heat >= peak).to(heat.dtype)
    ys = torch.arange(gh, dtype=raw.dtype).view(1, 1, gh, 1)
    xs = torch.arange(gw, dtype=raw.dtype).view(1, 1, 1, gw)
    cx = (xs + 0.5 + raw[:, 1:2]) / gw
    cy = (ys + 0.5 + raw[:, 2:3]) / gh
    w = box_scale(raw[:, 3:4]) * (SIZE_UNIT / gw)
    h = box_scale(raw[:, 4:5]) * (SIZE_UNIT / gh)
    if score_offset or small_offset:
        logit = raw[:, 0:1] + score_offset
        if small_offset:
            logit = logit + small_offset * (w < small_width).to(raw.dtype)
        heat = torch.sigmoid(logit)
    score = heat * is_peak
    if width_scale != 1.0 or height_scale != 1.0:
        w, h = w * width_scale, h * height_scale
    rows = torch.cat([cx, cy, w, h, score], dim=1)
    return rows.flatten(2).transpose(1, 2)


class ExportWrapper(nn.Module):
    """The shipped graph: image 1x3xSxS in 0..1 RGB -> 1x50x5 rows, the 50 best by score."""

    def __init__(self, net, score_offset: float = 0.0, small_offset: float = 0.0,
                 small_width: float = 0.0, width_scale: float = 1.0, height_scale: float = 1.0):
        super().__init__()
        self.net = net
        self.calibration = (float(score_offset), float(small_offset), float(small_width),
                            float(width_scale), float(height_scale))

    def forward(self, image):
        rows = decode(self.net(image), *self.calibration)
        scores = rows[:, :, 4]
        top_scores, idx = torch.topk(scores, TOP_K, dim=1)
        picked = torch.gather(rows, 1, idx.unsqueeze(-1).expand(-1, -1, 5))
        # Peaks suppressed by the local-max test carry score 0: zero the whole row.
        keep = (top_scores > 0).to(picked.dtype).unsqueeze(-1)
        return picked * keep
