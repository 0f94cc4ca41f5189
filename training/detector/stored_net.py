"""How detector weights are stored and read back, with the architecture they belong to.

Three forms are read: a training checkpoint (its EMA weights; "arch" since the network
could grow), the warm-start files weights.pt and weights-320.pt written by export.py and
recover_onnx.py ({"arch", "weights"}, float32 since the eighth session, float16 before), and
the flat float16 state dict that weights.pt was before the architecture was recorded
(always the original network)."""
from pathlib import Path

import torch

from model import PlateNet, full_arch


def read_weights(path: Path) -> tuple[dict, dict]:
    """(architecture, float32 state dict) of a checkpoint or weights file."""
    stored = torch.load(path, map_location="cpu")
    if "ema" in stored:
        state, arch = stored["ema"], stored.get("arch")
    elif "weights" in stored and "arch" in stored:
        state, arch = stored["weights"], stored["arch"]
    else:
        state, arch = stored, None
    return full_arch(arch), {k: v.float() for k, v in state.items()}


def load_net(path: Path) -> PlateNet:
    """The network a checkpoint or weights file holds, ready for inference."""
    arch, state = read_weights(path)
    net = PlateNet(arch)
    net.load_state_dict(state)
    return net.eval()


def compact_weights(net: PlateNet) -> dict:
    """The warm-start form: the architecture and the float32 weights (in float16, as before
    the eighth session, a shipped file's head map moved by about 0.07 in the logits)."""
    return {"arch": net.arch, "weights": {k: v.clone() for k, v in net.state_dict().items()}}
