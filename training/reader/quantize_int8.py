#!/usr/bin/python3
"""Makes the int8 reader from the fp32 ONNX model, in QDQ form; inputs and outputs unchanged.

Weights of Conv, MatMul and Gemm become int8 with per-output-channel scales (symmetric, zero
point 0). With calibration ranges, the activations around the backbone's convolutions are
quantised too (uint8, asymmetric), with int32 biases, so ONNX Runtime runs those convolutions
with integer kernels, and the other weights (the slot layers') stay float; the ranges come
from running the fp32 model over synthetic crops (bench/ort_ranges), each chosen to lose least
over the values seen (mse_range). Without ranges the model is weight-only: smaller, but ONNX
Runtime then runs the float kernels on weights dequantised on every run, which is slower.

Usage: quantize_int8.py FP32.onnx INT8.onnx [--weights-only]
"""
import pathlib
import random
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MIN_ELEMENTS = 256  # small tensors (norms) stay float


def _weight_inputs(graph):
    """(initialiser name, per-channel axis) of the weights that feed Conv, MatMul and Gemm."""
    found = {}
    for node in graph.node:
        if node.op_type == "Conv" and len(node.input) > 1:
            found[node.input[1]] = 0
        elif node.op_type == "MatMul":
            found[node.input[1]] = 1
        elif node.op_type == "Gemm":
            trans_b = next((a.i for a in node.attribute if a.name == "transB"), 0)
            found[node.input[1]] = 0 if trans_b else 1
    return found


def _per_channel(w, axis):
    reduce_axes = tuple(i for i in range(w.ndim) if i != axis)
    scale = np.abs(w).max(axis=reduce_axes) / 127.0
    scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
    shape = [1] * w.ndim
    shape[axis] = -1
    return np.clip(np.round(w / scale.reshape(shape)), -127, 127).astype(np.int8), scale


# The backbone's convolutions before its third strided one (the two highest resolutions)
# stay float: 8-bit activations there cost the reader the most agreement with fp32 (on
# synthetic crops drawn like real ones the mean score change fell from 0.083 to 0.070), and
# with few channels int8 kernels run them no faster.
FLOAT_STRIDED = 2


def _strided(node):
    return any(a.name == "strides" and max(a.ints) > 1 for a in node.attribute)


def _static_tensors(graph, float_strided=FLOAT_STRIDED):
    """Conv nodes of the backbone to run in int8 (those from its `float_strided` + 1-th strided
    convolution on), and the activation tensors that need quantise/dequantise pairs: the
    convolutions' inputs and their outputs (after a following Relu, which the runtime then
    drops), and the residual sums."""
    consumers = {}
    for node in graph.node:
        for name in node.input:
            consumers.setdefault(name, []).append(node)
    inits = {t.name for t in graph.initializer}
    convs = [n for n in graph.node if n.op_type == "Conv" and n.name.startswith("/backbone")
             and n.input[1] in inits]
    strided = [i for i, c in enumerate(convs) if _strided(c)]
    if float_strided:
        convs = convs[strided[float_strided]:] if len(strided) > float_strided else []
    tensors = []

    def add(name):
        if name not in tensors:
            tensors.append(name)

    for conv in convs:
        add(conv.input[0])
        out = conv.output[0]
        users = consumers.get(out, [])
        if len(users) == 1 and users[0].op_type == "Relu":
            add(users[0].output[0])
        elif len(users) == 1 and users[0].op_type == "Add":
            add(out)
            add(next(i for i in users[0].input if i != out))
            after = consumers.get(users[0].output[0], [])
            add(after[0].output[0] if len(after) == 1 and after[0].op_type == "Relu" else users[0].output[0])
        else:
            add(out)
    return convs, tensors


def calibrate(fp32_path, tensors, n_crops=256, seed=77, method="mse"):
    """Activation ranges (lo, hi) per tensor, from the fp32 model run by ONNX Runtime over
    synthetic crops. "mse": the range whose 8-bit grid loses least over the calibration
    values (clipped tails against rounding steps; mse_range); "mean-max": the mean over
    batches of 32 of the batch's extremes."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
    from plates import degrade, render_plate
    from reader.dataset import preprocess
    model = onnx.load(fp32_path)
    dims = model.graph.input[0].type.tensor_type.shape.dim
    h, w = dims[2].dim_value, dims[3].dim_value
    for name in tensors:
        model.graph.output.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, None))
    rng = random.Random(seed)
    crops = np.stack([preprocess(degrade(rng, render_plate(rng).image, strength=rng.random()), (h, w))
                      for _ in range(n_crops)]).astype(np.float32)
    bench = pathlib.Path(__file__).resolve().parent / "bench"
    tools = pathlib.Path(subprocess.check_output(["bash", str(bench / "build.sh")], text=True).split()[-1])
    extra = [str(HISTOGRAM_BINS)] if method == "mse" else []
    with tempfile.TemporaryDirectory() as tmp:
        mpath, cpath = pathlib.Path(tmp, "m.onnx"), pathlib.Path(tmp, "c.f32")
        onnx.save(model, mpath)
        crops.tofile(cpath)
        out = subprocess.check_output([str(tools / "ort_ranges"), str(mpath), str(cpath), str(n_crops),
                                       str(h), str(w), *extra], text=True)
    ranges = {}
    for line in out.splitlines():
        if line.startswith("hist "):
            name, lo, hi, *counts = line[5:].split(" ")
            if name in tensors:
                ranges[name] = mse_range(np.array(counts, np.float64), float(lo), float(hi))
        elif method != "mse":
            name, lo, mean_lo, mean_hi = line.rsplit(" ", 3)
            ranges[name] = (min(0.0, float(mean_lo)), max(0.0, float(mean_hi)))
    return ranges


HISTOGRAM_BINS = 2048


def mse_range(counts, lo, hi, levels=256):
    """The range (lo', hi') within [lo, hi] (both ends shrunk by one factor, zero kept inside)
    whose `levels`-step grid gives the values counted in the histogram (equal bins over
    [lo, hi]) the least squared error: rounding (step^2 / 12 per value) inside, the distance to
    the nearer end outside."""
    lo, hi = min(lo, 0.0), max(hi, 0.0)
    centres = lo + (np.arange(len(counts)) + 0.5) * (hi - lo) / len(counts)
    best, best_err = (lo, hi), np.inf
    for t in np.linspace(0.02, 1.0, 99):
        a, b = lo * t, hi * t
        step = (b - a) / (levels - 1)
        clipped = np.clip(centres, a, b)
        err = np.sum(counts * ((centres - clipped) ** 2 + step * step / 12))
        if err < best_err:
            best, best_err = (a, b), err
    return best


def quantize(model: onnx.ModelProto, ranges: dict | None = None,
             float_strided: int = FLOAT_STRIDED) -> onnx.ModelProto:
    graph = model.graph
    inits = {t.name: t for t in graph.initializer}
    convs, tensors = _static_tensors(graph, float_strided) if ranges else ([], [])
    static_convs = {c.name for c in convs}
    new_inits, head_nodes, renames = [], [], {}
    weight_scales = {}
    # With int8 convolutions, the other weights stay float: ONNX Runtime would run their nodes
    # with float kernels on weights dequantised on every run, slower than plain float.
    int8_weights = {c.input[1] for c in convs}
    for name, axis in _weight_inputs(graph).items():
        if name not in inits or (ranges and name not in int8_weights):
            continue
        w = numpy_helper.to_array(inits[name]).astype(np.float32)
        if w.size < MIN_ELEMENTS or w.ndim < 2:
            continue
        q, scale = _per_channel(w, axis)
        weight_scales[name] = scale
        graph.initializer.remove(inits[name])
        new_inits += [numpy_helper.from_array(q, name + "_int8"), numpy_helper.from_array(scale, name + "_scale"),
                      numpy_helper.from_array(np.zeros_like(scale, dtype=np.int8), name + "_zero")]
        head_nodes.append(helper.make_node("DequantizeLinear", [name + "_int8", name + "_scale", name + "_zero"],
                                           [name], name=name + "_dequant", axis=axis))
    act = {}
    for name in tensors:
        lo, hi = ranges[name]
        scale = max((hi - lo) / 255.0, 1e-8)
        zero = int(np.clip(round(-lo / scale), 0, 255))
        act[name] = scale
        new_inits += [numpy_helper.from_array(np.array(scale, np.float32), name + "_act_scale"),
                      numpy_helper.from_array(np.array(zero, np.uint8), name + "_act_zero")]
        renames[name] = name + "_dq"
    # Biases of the int8 convolutions: int32 with scale = input scale x weight scale.
    for conv in convs:
        if len(conv.input) < 3 or conv.input[2] not in inits or conv.input[1] not in weight_scales:
            continue
        b = numpy_helper.to_array(inits[conv.input[2]]).astype(np.float32)
        scale = (act[conv.input[0]] * weight_scales[conv.input[1]]).astype(np.float32)
        bq = np.round(b / scale).astype(np.int32)
        bname = conv.input[2] + "_" + conv.name.replace("/", "_")
        new_inits += [numpy_helper.from_array(bq, bname + "_int32"), numpy_helper.from_array(scale, bname + "_scale"),
                      numpy_helper.from_array(np.zeros_like(bq), bname + "_zero")]
        head_nodes.append(helper.make_node("DequantizeLinear", [bname + "_int32", bname + "_scale", bname + "_zero"],
                                           [bname], name=bname + "_dequant", axis=0))
        conv.input[2] = bname
    graph.initializer.extend(new_inits)
    # Every consumer reads the dequantised copy of a quantised tensor.
    for node in graph.node:
        for i, name in enumerate(node.input):
            if name in renames:
                node.input[i] = renames[name]
    body = []
    producers = {o: None for n in graph.node for o in n.output}
    pending = {}
    for name in tensors:
        pair = [helper.make_node("QuantizeLinear", [name, name + "_act_scale", name + "_act_zero"], [name + "_q"],
                                 name=name + "_quant"),
                helper.make_node("DequantizeLinear", [name + "_q", name + "_act_scale", name + "_act_zero"],
                                 [name + "_dq"], name=name + "_dequant")]
        if name in producers:
            pending[name] = pair
        else:  # a graph input
            head_nodes += pair
    for node in graph.node:
        body.append(node)
        for o in node.output:
            body += pending.pop(o, [])
    assert not static_convs or not pending
    del graph.node[:]
    graph.node.extend(head_nodes + body)
    return model


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    fp32, int8 = args
    ranges = None
    if "--weights-only" not in argv:
        ranges = calibrate(fp32, _static_tensors(onnx.load(fp32).graph)[1])
    model = quantize(onnx.load(fp32), ranges)
    onnx.checker.check_model(model)
    onnx.save(model, int8)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
