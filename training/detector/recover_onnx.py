"""Brings back a trainable network from a shipped detector file, for a model whose torch
weights were lost: the ONNX file is then all there is of it.

  cd training/detector && /usr/bin/python3 recover_onnx.py ../../models/tavrin_anpr_d_v17_320p_fp32.dat \
      --out weights-320.pt [--scenes ~/.cache/tavrin-anpr/training/detector/scenes]

The export folds each BatchNorm into the convolution before it, so the file holds one
weight and bias per convolution, named after the module it came from. The architecture
follows from those names (how many blocks each stage has). A folded BatchNorm could be
brought back as the identity, but training puts BatchNorm in batch-statistics mode, where
an identity would renormalise every layer and change what the network computes. So each
BatchNorm gets the mean and spread of its convolution's output on rendered scenes: in
evaluation it adds back exactly what it subtracts (the recovered network computes what the
file computes), and in training the batch statistics are close to the stored ones. The
statistics come from the training patches of the run that will start from the weights
(`--share-320`: 1.0 for a 320-only run, 0.45 for the 640 run's mix): in training the
stored statistics move to that run's batch statistics, and statistics of other pictures
(whole 640 scenes for the 640 file) then shift the head's logits by up to 2-3.5 before a
single step has learnt anything.

Writes the warm-start form of weights.pt (train.py --warm-start) and checks that
the recovered network, as computed and as stored, gives the file's head map (ONNX Runtime).
"""
import argparse
import os
import re
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import onnx
import torch
from onnx import numpy_helper
from PIL import Image

from data import SceneDataset, load_index, stretch
from export import ort_check_tool
from model import STAGES, PlateNet, full_arch
from stored_net import compact_weights

CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "detector"
# the exporter names each node after its module's scopes: /net/s16/s16.3/dw/dw.0/Conv is
# s16.3.dw.0 (a scope that the next one extends, like s16 by s16.3, adds nothing)
CONV_NAME = re.compile(r"^/net/([\w./]+)/Conv$")
HEAD_OUTPUT = "/net/head/head.1/Conv_output_0"


def folded_convs(model: onnx.ModelProto) -> dict[str, tuple[np.ndarray, np.ndarray]]:
    """Module name of each convolution of the network -> (weight, bias) as stored."""
    inits = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    convs = {}
    for node in model.graph.node:
        if node.op_type != "Conv":
            continue
        found = CONV_NAME.match(node.name)
        if not found or len(node.input) != 3 or not all(i in inits for i in node.input[1:]):
            raise ValueError(f"not a detector file of this project: convolution {node.name!r}")
        scopes = found.group(1).split("/")
        name = ".".join(s for s, after in zip(scopes, scopes[1:] + [""]) if not after.startswith(s + "."))
        convs[name] = (inits[node.input[1]], inits[node.input[2]])
    if not convs:
        raise ValueError("not a detector file of this project: no convolutions")
    return convs


def arch_of(convs: dict) -> dict:
    """The architecture whose module names these are: the widths from the weight shapes,
    the added blocks from the number of blocks in each stage."""
    base = PlateNet()
    blocks = {s: 1 + max(int(name.split(".")[1]) for name in convs if name.startswith(s + "."))
              for s in STAGES}
    widths = [convs["stem.0.0"][0].shape[0], convs["stem.1.pw.0"][0].shape[0]]
    widths += [convs[f"{s}.0.pw.0"][0].shape[0] for s in ("s8", "s16", "s32")]
    return full_arch({"widths": widths, "head": convs["head.1"][0].shape[1],
                      "extra": {s: blocks[s] - (len(getattr(base, s)) - base.arch["extra"][s])
                                for s in STAGES}})


def recover(model: onnx.ModelProto, pictures: list[torch.Tensor]) -> PlateNet:
    """The network of a detector file. `pictures` (batches of inputs) set the BatchNorm
    statistics; without any they stay the identity (same rows, but not for training)."""
    convs = folded_convs(model)
    net = PlateNet(arch_of(convs)).eval()
    modules = dict(net.named_modules())
    expected = {n for n, m in modules.items() if isinstance(m, torch.nn.Conv2d)}
    if set(convs) != expected:
        raise ValueError(f"the file's convolutions are not those of {net.arch}: "
                         f"{sorted(set(convs) ^ expected)[:5]}")
    with torch.no_grad():
        for name, (weight, bias) in convs.items():
            conv = modules[name]
            conv.weight.copy_(torch.tensor(weight))
            bn = modules.get(_bn_after(name))
            if isinstance(bn, torch.nn.BatchNorm2d):  # conv_bn: the bias was the BatchNorm's
                bn.weight.fill_(1.0); bn.running_mean.zero_()
                bn.running_var.fill_(1.0 - bn.eps); bn.bias.copy_(torch.tensor(bias))
            else:
                conv.bias.copy_(torch.tensor(bias))
    if pictures:
        set_batchnorm_statistics(net, pictures)
    return net


def set_batchnorm_statistics(net: PlateNet, pictures: list[torch.Tensor]):
    """Gives each identity BatchNorm the statistics of its input while keeping what it
    computes in evaluation: x -> (x - m) / s * s + m + b."""
    sums = {}

    def record(name):
        def hook(_module, _inputs, out):
            flat = out.detach().transpose(0, 1).flatten(1).double()
            s = sums.setdefault(name, [0, 0.0, 0.0])
            s[0] += flat.shape[1]; s[1] = s[1] + flat.sum(1); s[2] = s[2] + flat.square().sum(1)
        return hook

    bns = {n: m for n, m in net.named_modules() if isinstance(m, torch.nn.BatchNorm2d)}
    # the convolution's output is the BatchNorm's input, minus the folded bias
    handles = [m.register_forward_hook(record(n)) for n, m in net.named_modules()
               if isinstance(m, torch.nn.Conv2d) and _bn_after(n) in bns]
    with torch.no_grad():
        for x in pictures:
            net(x)
    for h in handles:
        h.remove()
    with torch.no_grad():
        for conv_name, (n, total, squares) in sums.items():
            bn = bns[_bn_after(conv_name)]
            mean = total / n
            var = (squares / n - mean.square()).clamp(min=1e-6)
            bn.running_mean.copy_(mean.float())
            bn.running_var.copy_((var - bn.eps).clamp(min=1e-6).float())
            bn.weight.copy_((bn.running_var + bn.eps).sqrt())
            bn.bias.add_(bn.running_mean)


def _bn_after(conv_name: str) -> str:
    head, _, index = conv_name.rpartition(".")
    return f"{head}.{int(index) + 1}"


def input_size(model: onnx.ModelProto) -> int:
    return model.graph.input[0].type.tensor_type.shape.dim[2].dim_value


def scene_inputs(folder: Path, size: int, count: int) -> list[torch.Tensor]:
    """Whole scenes as the detector sees them, one 1x3xSxS input each."""
    index = load_index(folder)
    index = index[:: max(1, len(index) // count)][:count]
    return [torch.from_numpy(np.asarray(stretch(Image.open(p), size), np.float32) / 255)
            .permute(2, 0, 1)[None] for p, _ in index]


def training_batches(folder: Path, share_320: float, count: int, batch: int = 32) -> list[torch.Tensor]:
    """Training patches as train.py draws them (uniform over the scenes), in batches."""
    data = SceneDataset(folder, seed=0, share_320=share_320)
    if not data.index:
        return []
    patches = [data[k][0] for k in range(count)]
    return [torch.stack(patches[i:i + batch]) for i in range(0, count, batch)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model", help="a shipped detector file (ONNX)")
    ap.add_argument("--out", required=True, help="the warm-start weights to write")
    ap.add_argument("--scenes", default=str(CACHE / "scenes"),
                    help="rendered scenes for the BatchNorm statistics")
    ap.add_argument("--count", type=int, default=512, help="training patches for the statistics")
    ap.add_argument("--share-320", type=float, help="share of 320 input in the run that starts "
                    "from the weights (default: 1.0 for a 320 file, 0.45 for a 640 file)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    model = onnx.load(args.model)
    size = input_size(model)
    share = args.share_320 if args.share_320 is not None else (1.0 if size == 320 else 0.45)
    batches = training_batches(Path(args.scenes), share, args.count)
    if not batches:
        raise SystemExit(f"no rendered scenes in {args.scenes} for the BatchNorm statistics")
    net = recover(model, batches)
    print(f"{Path(args.model).name}: {net.arch}, {sum(p.numel() for p in net.parameters())} "
          f"parameters, BatchNorm statistics from {args.count} training patches "
          f"({100 * share:.0f} % at 320 input)")
    pictures = scene_inputs(Path(args.scenes), size, 8)
    torch.save(compact_weights(net), args.out)
    stored = PlateNet(net.arch)
    stored.load_state_dict({k: v.float() for k, v in torch.load(args.out)["weights"].items()})
    print(f"head map of the file against the recovered network (max abs difference on "
          f"{min(8, len(pictures))} scenes): float32 "
          f"{head_difference(Path(args.model), net.eval(), pictures[:8]):.1e}, as stored "
          f"{head_difference(Path(args.model), stored.eval(), pictures[:8]):.1e}")


def head_difference(model_path: Path, net: PlateNet, pictures: list[torch.Tensor]) -> float:
    """Largest difference between the network's head map and the one the file computes,
    run by ONNX Runtime (ort_check, one thread) on the file cut at the head's output."""
    tool = ort_check_tool()
    if tool is None:
        raise SystemExit("ONNX Runtime is not cached (scripts/fetch-onnxruntime.sh)")
    size = pictures[0].shape[-1]
    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        cut = Path(tmp) / "head.onnx"
        onnx.utils.extract_model(str(model_path), str(cut), ["images"], [HEAD_OUTPUT])
        for x in pictures:
            x.numpy().astype(np.float32).tofile(Path(tmp) / "in.f32")
            subprocess.run([str(tool), str(cut), str(size), str(Path(tmp) / "in.f32"),
                            str(Path(tmp) / "out.f32")], check=True, capture_output=True)
            got = np.fromfile(Path(tmp) / "out.f32", np.float32)
            with torch.no_grad():
                expected = net(x).numpy().ravel()
            worst = max(worst, float(np.abs(got - expected).max()))
    return worst


if __name__ == "__main__":
    main()
