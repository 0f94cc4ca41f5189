#!/usr/bin/python3
"""Writes a stand-in detector model for the pipeline benchmark (Debian's python3-onnx).

It follows the detector model contract (input 1x3xHxW, output 1x50x5 rows [cx, cy, w, h,
score] as fractions of the input) and costs about what a small real detector costs: a
convolutional trunk with seeded random weights runs over the whole input, and its result
is multiplied by zero into two fixed plate rows, so every run does the full work and always
finds the same two plates.

Run: /usr/bin/python3 bench/recognition/make_pipeline_bench_detector.py OUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

PLATES = [[0.30, 0.70, 0.08, 0.04, 0.90], [0.70, 0.75, 0.10, 0.05, 0.85]]
# (input channels, output channels, stride) of each 3x3 convolution of the trunk.
TRUNK = [(3, 16, 2), (16, 32, 2), (32, 64, 2), (64, 64, 1), (64, 64, 1)]


def main(path):
    random = np.random.default_rng(17)
    initializers, nodes, previous = [], [], "images"
    for i, (cin, cout, stride) in enumerate(TRUNK):
        weight = (random.standard_normal((cout, cin, 3, 3)) * 0.1).astype(np.float32)
        initializers.append(numpy_helper.from_array(weight, "w%d" % i))
        nodes.append(helper.make_node("Conv", [previous, "w%d" % i], ["c%d" % i], pads=[1, 1, 1, 1],
                                      strides=[stride, stride]))
        nodes.append(helper.make_node("Relu", ["c%d" % i], ["r%d" % i]))
        previous = "r%d" % i
    rows = np.zeros((1, 50, 5), np.float32)
    rows[0, : len(PLATES)] = np.array(PLATES, np.float32)
    initializers += [numpy_helper.from_array(rows, "rows"),
                     numpy_helper.from_array(np.array(0.0, np.float32), "zero")]
    nodes += [
        helper.make_node("ReduceSum", [previous], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["nothing"]),
        helper.make_node("Add", ["rows", "nothing"], ["detections"]),
    ]
    graph = helper.make_graph(
        nodes, "pipeline_bench_detector",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("detections", TensorProto.FLOAT, [1, 50, 5])],
        initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    main(sys.argv[1])
