#!/usr/bin/python3
"""Makes the int8 reader from the fp32 ONNX model: weight-only quantisation in QDQ form.

Every Conv, MatMul and Gemm weight becomes an int8 initialiser with per-output-channel scales
(symmetric, zero point 0) followed by a DequantizeLinear node; activations stay float32. The
inputs and outputs of the graph are unchanged, the file is about a quarter of the size.

Usage: quantize_int8.py FP32.onnx INT8.onnx
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper

MIN_ELEMENTS = 256  # small tensors (biases, norms) stay float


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


def quantize(model: onnx.ModelProto) -> onnx.ModelProto:
    graph = model.graph
    inits = {t.name: t for t in graph.initializer}
    targets = {n: a for n, a in _weight_inputs(graph).items() if n in inits}
    new_nodes = []
    for name, axis in targets.items():
        w = numpy_helper.to_array(inits[name]).astype(np.float32)
        if w.size < MIN_ELEMENTS or w.ndim < 2:
            continue
        reduce_axes = tuple(i for i in range(w.ndim) if i != axis)
        scale = np.abs(w).max(axis=reduce_axes) / 127.0
        scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
        shape = [1] * w.ndim
        shape[axis] = -1
        q = np.clip(np.round(w / scale.reshape(shape)), -127, 127).astype(np.int8)
        graph.initializer.remove(inits[name])
        graph.initializer.extend([
            numpy_helper.from_array(q, name + "_int8"),
            numpy_helper.from_array(scale, name + "_scale"),
            numpy_helper.from_array(np.zeros_like(scale, dtype=np.int8), name + "_zero"),
        ])
        new_nodes.append(helper.make_node("DequantizeLinear", [name + "_int8", name + "_scale", name + "_zero"],
                                          [name], name=name + "_dequant", axis=axis))
    # Dequantisation first, so the graph stays topologically sorted.
    nodes = new_nodes + list(graph.node)
    del graph.node[:]
    graph.node.extend(nodes)
    return model


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    model = quantize(onnx.load(argv[1]))
    onnx.checker.check_model(model)
    onnx.save(model, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
