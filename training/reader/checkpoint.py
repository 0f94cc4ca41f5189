"""Saving and loading reader checkpoints, and warm starts from a shipped ONNX model.

Every checkpoint records the architecture of its network ("arch"), so resuming, exporting
and shipping build the same network; checkpoints written before the block counts were
recorded load as the first design (ARCH), and those without decoder sizes with the first
design's decoder."""
import pathlib

import torch

from reader.model import OUTPUTS, Reader
from reader.vocab import VOCAB

ARCH = {"dim": 160, "widths": (32, 64, 96), "slots": 16, "input_size": (64, 192), "blocks": (1, 2, 2),
        "decoder_layers": 2, "ff_width": 320, "output": "slots", "ctc_context": 0}


def full_arch(arch=None):
    a = dict(ARCH, **(arch or {}))
    return {k: tuple(v) if isinstance(v, (list, tuple)) else v for k, v in a.items()}


def build_model(arch=None):
    a = full_arch(arch)
    model = Reader(len(VOCAB), slots=a["slots"], dim=a["dim"], input_size=a["input_size"],
                   widths=a["widths"], blocks=a["blocks"], decoder_layers=a["decoder_layers"],
                   ff_width=a["ff_width"], output=a["output"], ctc_context=a["ctc_context"])
    model.arch = a
    return model


def arch_of(model):
    return getattr(model, "arch", full_arch())


def with_output(model, output, slot_preference=None):
    """The model reading through `output` ("slots", "ctc" or "both"), recorded in its
    architecture so that saving, exporting and loading keep it. `slot_preference` (with "both"
    only) sets how much surer the CTC reading must be to be taken; an export choice, kept in
    the exported graph, not in checkpoints."""
    if output not in OUTPUTS:
        raise ValueError(f"reader output {output!r} is none of {OUTPUTS}")
    if slot_preference is not None:
        if output != "both":
            raise ValueError(f"a slot preference takes effect with output 'both', not {output!r}")
        model.slot_preference = float(slot_preference)
    model.output = output
    model.arch = {**arch_of(model), "output": output}
    return model


def save(path, model, ema, optimizer, step, extra):
    tmp = pathlib.Path(str(path) + ".tmp")
    torch.save({"model": model.state_dict(), "ema": ema.state_dict() if ema else None,
                "optimizer": optimizer.state_dict() if optimizer else None, "step": step,
                "arch": arch_of(model), "vocab_size": len(VOCAB), **extra}, tmp)
    tmp.replace(path)


def load_model(path, use_ema=True):
    if str(path).endswith(".weights"):
        return load_compact(path).eval()
    ck = torch.load(path, map_location="cpu")
    model = build_model(ck.get("arch"))
    state = ck["ema"] if use_ema and ck.get("ema") else ck["model"]
    model.load_state_dict({k.removeprefix("module."): v for k, v in state.items()
                           if k != "n_averaged"})
    return model.eval()


def save_compact(path, model, step=None):
    """EMA weights in half precision (about 2 MB) and the training step they come from:
    committed with each shipped model, so a later session can warm-start even when the
    checkpoint cache is gone."""
    state = {k: (v.half() if v.is_floating_point() else v) for k, v in model.state_dict().items()}
    torch.save({"arch": arch_of(model), "vocab_size": len(VOCAB), "weights": state, "step": step}, path)


def load_compact(path):
    ck = torch.load(path, map_location="cpu")
    model = build_model(ck["arch"])
    model.load_state_dict({k: v.float() if v.is_floating_point() else v for k, v in ck["weights"].items()})
    return model
