"""Saving and loading reader checkpoints, and warm starts from a shipped ONNX model."""
import pathlib

import torch

from reader.model import Reader
from reader.vocab import VOCAB

ARCH = {"dim": 160, "widths": (32, 64, 96), "slots": 16, "input_size": (64, 192)}


def build_model(arch=None):
    a = dict(ARCH, **(arch or {}))
    return Reader(len(VOCAB), slots=a["slots"], dim=a["dim"], input_size=a["input_size"],
                  widths=tuple(a["widths"]))


def save(path, model, ema, optimizer, step, extra):
    tmp = pathlib.Path(str(path) + ".tmp")
    torch.save({"model": model.state_dict(), "ema": ema.state_dict() if ema else None,
                "optimizer": optimizer.state_dict() if optimizer else None, "step": step,
                "arch": ARCH, "vocab_size": len(VOCAB), **extra}, tmp)
    tmp.replace(path)


def load_model(path, use_ema=True):
    if str(path).endswith(".weights"):
        return load_compact(path).eval()
    ck = torch.load(path, map_location="cpu")
    model = build_model(ck.get("arch"))
    state = ck["ema"] if use_ema and ck.get("ema") else ck["model"]
    model.load_state_dict({k.removeprefix("module."): v for k, v in state.items()
                           if k != "n_averaged"}, strict=False)
    return model.eval()


def save_compact(path, model):
    """EMA weights in half precision (about 2 MB): committed with each shipped model, so a
    later session can warm-start even when the checkpoint cache is gone."""
    state = {k: (v.half() if v.is_floating_point() else v) for k, v in model.state_dict().items()}
    torch.save({"arch": ARCH, "vocab_size": len(VOCAB), "weights": state}, path)


def load_compact(path):
    ck = torch.load(path, map_location="cpu")
    model = build_model(ck["arch"])
    model.load_state_dict({k: v.float() if v.is_floating_point() else v for k, v in ck["weights"].items()})
    return model
