"""How detector weights are stored and read back, with the architecture they belong to.

Three forms are read: a training checkpoint (its EMA weights; "arch" since the network
could grow), the compact warm-start file weights.pt written by export.py ({"arch",
"weights"} in float16), and the flat float16 state dict that weights.pt was before
the architecture was recorded (always the original network)."""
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


def compact_weights(net: PlateNet, half: bool = True) -> dict:
    """The warm-start form: the architecture and float16 weights (float32 where the weights
    must stay exactly those of a shipped file, e.g. weights recovered from one)."""
    return {"arch": net.arch,
            "weights": {k: (v.half() if half and v.dtype.is_floating_point else v.clone())
                        for k, v in net.state_dict().items()}}
