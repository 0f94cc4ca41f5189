"""Int8 quantisation keeps the graph's interface and the weights' values, puts the
quantise/dequantise pairs where ONNX Runtime can run the convolutions in int8, chooses
activation ranges that lose least, and keeps the shipped reader's scores close to fp32."""
import pathlib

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


def _backbone(rng):
    w1 = rng.normal(0, 0.3, (16, 3, 3, 3)).astype(np.float32)
    w2 = rng.normal(0, 0.3, (16, 16, 1, 1)).astype(np.float32)
    b1, b2 = rng.normal(0, 0.1, 16).astype(np.float32), rng.normal(0, 0.1, 16).astype(np.float32)
    nodes = [
        helper.make_node("Conv", ["x", "w1", "b1"], ["c1"], name="/backbone/c1", pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c1"], ["r1"], name="/backbone/r1"),
        helper.make_node("Conv", ["r1", "w2", "b2"], ["c2"], name="/backbone/c2"),
        helper.make_node("Add", ["r1", "c2"], ["s"], name="/backbone/add"),
        helper.make_node("Relu", ["s"], ["y"], name="/backbone/r2"),
    ]
    inits = [numpy_helper.from_array(a, n) for a, n in [(w1, "w1"), (w2, "w2"), (b1, "b1"), (b2, "b2")]]
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, 4, 4])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 16, 4, 4])], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def test_static_mode_quantises_activations_around_backbone_convolutions():
    from reader.quantize_int8 import _static_tensors
    model = _backbone(np.random.default_rng(1))
    # A head after the backbone: its MatMul runs in float, so its weights must stay float.
    head_w = np.random.default_rng(2).normal(0, 0.1, (4, 16)).astype(np.float32)
    model.graph.initializer.append(numpy_helper.from_array(head_w, "head_w"))
    model.graph.node.append(helper.make_node("MatMul", ["y_t", "head_w"], ["z"], name="/head/MatMul"))
    model.graph.node.insert(len(model.graph.node) - 1,
                            helper.make_node("Transpose", ["y"], ["y_t"], perm=[0, 2, 3, 1]))
    model.graph.output.append(helper.make_tensor_value_info("z", TensorProto.FLOAT, ["n", 4, 4, 16]))
    convs, tensors = _static_tensors(model.graph, float_strided=0)
    assert [c.name for c in convs] == ["/backbone/c1", "/backbone/c2"]
    assert set(tensors) == {"x", "r1", "c2", "y"}
    ranges = {"x": (-2.0, 2.0), "r1": (0.0, 3.0), "c2": (-1.0, 1.0), "y": (0.0, 4.0)}
    q = quantize(model, ranges, float_strided=0)
    onnx.checker.check_model(q)
    inits = {t.name: numpy_helper.to_array(t) for t in q.graph.initializer}
    # Every quantised tensor is read through its dequantised copy, after its Q/DQ pair.
    for name in tensors:
        assert any(n.op_type == "QuantizeLinear" and n.input[0] == name for n in q.graph.node)
        assert all(name not in n.input for n in q.graph.node if n.op_type not in ("QuantizeLinear",))
    assert inits["r1_act_zero"] == 0 and inits["x_act_zero"] == 128  # after Relu the range starts at 0
    assert np.array_equal(inits["head_w"], head_w) and "w1_int8" in inits and "w2_int8" in inits
    # Biases are int32 with scale = input scale x weight scale.
    conv1 = next(n for n in q.graph.node if n.name == "/backbone/c1")
    bias = inits[conv1.input[2] + "_int32"]
    assert bias.dtype == np.int32
    np.testing.assert_allclose(inits[conv1.input[2] + "_scale"], inits["x_act_scale"] * inits["w1_scale"], rtol=1e-6)
    # The graph stays in order: every input is produced before it is used.
    known = {i.name for i in q.graph.input} | set(inits)
    for node in q.graph.node:
        assert all(i in known for i in node.input if i), node.name
        known.update(node.output)


def test_backbone_stays_float_before_its_third_strided_convolution():
    from reader.quantize_int8 import _static_tensors
    model = _backbone(np.random.default_rng(1))  # c1 and c2 keep the resolution
    source = "y"
    for name, strides in (("s1", [2, 2]), ("s2", [2, 2]), ("s3", [2, 1])):
        model.graph.node.append(helper.make_node("Conv", [source, "w2", "b2"], [name],
                                                 name="/backbone/" + name, strides=strides))
        source = name
    assert [c.name for c in _static_tensors(model.graph)[0]] == ["/backbone/s3"]
    assert [c.name for c in _static_tensors(model.graph, float_strided=1)[0]] == ["/backbone/s2", "/backbone/s3"]


def _histogram(values, bins=2048):
    counts, edges = np.histogram(values, bins=bins)
    return counts.astype(np.float64), edges[0], edges[-1]


@pytest.mark.parametrize("values, expect", [
    # After a Relu: a million values under 2 and three out at 30-40. Clipping those three
    # part of the way costs less than the coarser grid that would reach them (24.4 by hand).
    (np.concatenate([np.random.default_rng(0).uniform(0, 2, 1000000), [30.0, 35.0, 40.0]]), (0.0, 20.0, 28.0)),
    # Values spread evenly: clipping any of them costs more than the finer grid saves.
    (np.random.default_rng(1).uniform(-1, 1, 100000), (-1.0, 0.95, 1.0)),
])
def test_mse_range_trims_sparse_tails_but_not_dense_ranges(values, expect):
    from reader.quantize_int8 import mse_range
    lo, hi = mse_range(*_histogram(values))
    want_lo, hi_min, hi_max = expect
    assert lo == pytest.approx(want_lo, abs=0.02) and hi_min <= hi <= hi_max


def test_mse_range_keeps_zero_inside():
    from reader.quantize_int8 import mse_range
    lo, hi = mse_range(*_histogram(np.random.default_rng(2).uniform(3, 5, 10000)))
    assert lo == 0.0 and hi > 4.9


MODELS = pathlib.Path(__file__).resolve().parents[2] / "models"


def test_int8_reader_scores_stay_close_to_fp32(tmp_path):
    """The shipped int8 file and a fresh quantisation of the shipped fp32 file, against fp32
    on the same crops through ONNX Runtime: a fault in the calibration or the quantised graph
    (a wrong scale, axis or range) moves the scores by far more than 8-bit rounding does.
    The shipped graph takes, per crop, the slot or the collapsed CTC reading, whose ruled-out
    classes score NEVER: scores are compared where both graphs took the same reading and
    neither rules the class out; the choice itself may flip on a crop near the margin. The best
    class is compared on the slots that make the text (up to and including fp32's first end):
    training ignores the slots after it, so their best class is arbitrary."""
    from reader.dataset import fixed_set
    from reader.evaluate import OrtRunner, onnxruntime_dir
    from reader.model import NEVER
    from reader.quantize_int8 import _static_tensors, calibrate, quantize
    from reader.vocab import END
    if not (onnxruntime_dir() / "lib/libonnxruntime.so").exists():
        pytest.skip("ONNX Runtime is not set up (scripts/setup.sh)")
    fp32 = MODELS / "tavrin_anpr_r_v17_fp32.dat"
    crops = np.stack([x.numpy() for x, _, _ in fixed_set(64, (64, 192), 16, seed=31, strength=0.5)])
    want = OrtRunner(fp32).logits(crops)
    ends = (want.argmax(-1) == END).astype(int)
    read = (ends.cumsum(1) - ends) == 0
    fresh = tmp_path / "int8.onnx"
    ranges = calibrate(str(fp32), _static_tensors(onnx.load(str(fp32)).graph)[1], n_crops=64)
    onnx.save(quantize(onnx.load(str(fp32)), ranges), str(fresh))
    for path in (fresh, MODELS / "tavrin_anpr_r_v17_int8.dat"):
        got = OrtRunner(path).logits(crops)
        took_ctc_want, took_ctc_got = (want < NEVER / 2).any((1, 2)), (got < NEVER / 2).any((1, 2))
        assert (took_ctc_want == took_ctc_got).mean() >= 0.95, path.name   # measured 0.97-1.0
        same = took_ctc_want == took_ctc_got
        scored = same[:, None, None] & (want > NEVER / 2) & (got > NEVER / 2)
        assert np.abs(got - want)[scored].mean() < 0.12, path.name          # measured 0.07
        # measured 0.974 (fresh, 64 calibration crops) and 0.992 (shipped)
        assert (got.argmax(-1) == want.argmax(-1))[read].mean() > 0.97, path.name
