"""Grows a trained reader into a larger one that computes exactly the same function at the
start, so training continues from what the network already knows.

The feature width `dim` stays (the decoder's layer norms would see new channels); growth:
- wider CNN stages: new channels get fresh filters from the old channels, and every
  connection from a new channel into an old one starts at zero, so the old channels see what
  they saw;
- more residual blocks per stage, appended after a stage's old blocks: the last BatchNorm of
  a new block starts with gamma = 0, so the block adds nothing and passes its (non-negative,
  post-ReLU) input through its final ReLU unchanged;
- a wider feed-forward step in the slot layers: new hidden units' outputs start at zero;
- more slot layers, appended: their attention output and feed-forward output start at zero,
  so each passes the slots through its residual paths unchanged.
"""
import torch

from reader.checkpoint import arch_of, build_model, full_arch


def _layer_map(old_blocks, new_blocks):
    """Backbone index in the old network -> index in the new one (old blocks keep their place
    at the head of their stage)."""
    mapping, old_i, new_i = {}, 0, 0
    for stage, (ob, nb) in enumerate(zip((0,) + tuple(old_blocks), (0,) + tuple(new_blocks))):
        if nb < ob:
            raise ValueError(f"stage {stage}: cannot shrink from {ob} to {nb} blocks")
        for k in range(1 + ob):   # the stage's strided convolution, then its blocks
            mapping[old_i + k] = new_i + k
        old_i, new_i = old_i + 1 + ob, new_i + 1 + nb
    return mapping


def _rename(key, mapping):
    parts = key.split(".")
    if parts[0] == "backbone":
        parts[1] = str(mapping[int(parts[1])])
    return ".".join(parts)


def grow(small, arch, seed=0):
    """A new network holding `small`, with the sizes `arch` names (keys as in checkpoint.ARCH)
    and small's own for the rest."""
    old = arch_of(small)
    new = full_arch({**old, **arch})
    for key in ("dim", "slots", "input_size"):
        if old[key] != new[key]:
            raise ValueError(f"growth keeps {key}: {old[key]} -> {new[key]}")
    if any(n < o for o, n in zip(old["widths"], new["widths"])):
        raise ValueError(f"cannot narrow stages {old['widths']} -> {new['widths']}")
    if new["ff_width"] < old["ff_width"] or new["decoder_layers"] < old["decoder_layers"]:
        raise ValueError(f"cannot shrink the decoder: {old['decoder_layers']} layers of "
                         f"{old['ff_width']} -> {new['decoder_layers']} of {new['ff_width']}")
    torch.manual_seed(seed)
    big = build_model(new)
    mapping = _layer_map(old["blocks"], new["blocks"])
    state = big.state_dict()
    moved = set()
    for key, value in small.state_dict().items():
        target = state[_rename(key, mapping)]
        if value.dim() == 0:
            target.copy_(value)
        else:
            target[tuple(slice(0, n) for n in value.shape)] = value
            if value.dim() in (2, 4) and value.shape[1] > 1 and target.shape[1] > value.shape[1]:
                # Weights from new input channels (or hidden units) into old outputs start at zero.
                target[: value.shape[0], value.shape[1]:] = 0
        moved.add(_rename(key, mapping))
    for name, module in big.backbone.named_children():
        if hasattr(module, "pw") and f"backbone.{name}.pw.1.weight" not in moved:
            state[f"backbone.{name}.pw.1.weight"].zero_()
    for i in range(old["decoder_layers"], new["decoder_layers"]):
        for part in ("out", "ff.3"):
            state[f"layers.{i}.{part}.weight"].zero_()
            state[f"layers.{i}.{part}.bias"].zero_()
    big.load_state_dict(state)
    return big
