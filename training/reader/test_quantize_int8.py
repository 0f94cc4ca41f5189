"""Weight-only int8 quantisation keeps the graph's interface and the weights' values."""
import numpy as np
import pytest

onnx = pytest.importorskip("onnx")
from onnx import TensorProto, helper, numpy_helper  # noqa: E402

from reader.quantize_int8 import quantize  # noqa: E402


def _graph(rng):
    conv_w = rng.normal(0, 1, (16, 3, 3, 3)).astype(np.float32)
    conv_w[5] *= 0.001  # a channel with tiny weights keeps its own scale
    mm_w = rng.normal(0, 0.1, (64, 40)).astype(np.float32)
    gemm_w = rng.normal(0, 0.1, (10, 40)).astype(np.float32)
    bias = rng.normal(0, 1, (16,)).astype(np.float32)
    nodes = [
        helper.make_node("Conv", ["x", "conv_w", "bias"], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("Reshape", ["c", "shape"], ["flat"]),
        helper.make_node("MatMul", ["flat", "mm_w"], ["m"]),
        helper.make_node("Gemm", ["m", "gemm_w"], ["y"], transB=1),
    ]
    inits = [numpy_helper.from_array(a, n) for a, n in
             [(conv_w, "conv_w"), (mm_w, "mm_w"), (gemm_w, "gemm_w"), (bias, "bias"),
              (np.array([-1, 64], np.int64), "shape")]]
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, 2, 2])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 10])], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), conv_w, mm_w, gemm_w


def _dequantized(model, name):
    inits = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    node = next(n for n in model.graph.node if n.op_type == "DequantizeLinear" and n.output[0] == name)
    axis = next(a.i for a in node.attribute if a.name == "axis")
    q, scale = inits[name + "_int8"], inits[name + "_scale"]
    shape = [1] * q.ndim
    shape[axis] = -1
    assert q.dtype == np.int8
    return q.astype(np.float32) * scale.reshape(shape)


def test_weights_become_int8_with_per_channel_scales_and_same_interface():
    model, conv_w, mm_w, gemm_w = _graph(np.random.default_rng(0))
    q = quantize(model)
    onnx.checker.check_model(q)
    assert [i.name for i in q.graph.input] == ["x"] and [o.name for o in q.graph.output] == ["y"]
    names = {t.name for t in q.graph.initializer}
    assert {"conv_w", "mm_w", "gemm_w"}.isdisjoint(names) and "bias" in names
    for name, w, axis in (("conv_w", conv_w, 0), ("mm_w", mm_w, 1), ("gemm_w", gemm_w, 0)):
        back = _dequantized(q, name)
        per_channel_max = np.abs(w).max(axis=tuple(i for i in range(w.ndim) if i != axis), keepdims=True)
        assert np.all(np.abs(back - w) <= per_channel_max / 127 * 0.5 + 1e-7), name
    # The tiny channel is not flattened to zero by the large ones.
    assert np.abs(_dequantized(q, "conv_w")[5]).max() > 0
    # Dequantisation nodes come before their users.
    order = [n.op_type for n in q.graph.node]
    assert order.index("Conv") > max(i for i, t in enumerate(order) if t == "DequantizeLinear")
