"""The exported reader: constant shapes in the graph (none worked out per run), and every
crop of a batch read as if it were alone, in torch and through ONNX Runtime."""
import numpy as np
import pytest
import torch

onnx = pytest.importorskip("onnx")

from reader.checkpoint import build_model  # noqa: E402
from reader.evaluate import OrtRunner, onnxruntime_dir  # noqa: E402
from reader.export import export  # noqa: E402


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    torch.manual_seed(3)
    model = build_model({"widths": [8, 16, 24], "blocks": [1, 1, 1], "decoder_layers": 2}).eval()
    with torch.no_grad():  # a trained network's BatchNorm statistics and queries are not trivial
        for module in model.modules():
            if isinstance(module, torch.nn.BatchNorm2d):
                module.running_mean.uniform_(-0.2, 0.2)
                module.running_var.uniform_(0.5, 2.0)
        model.queries.normal_(0, 1)
    path = tmp_path_factory.mktemp("export") / "reader.onnx"
    export(model, path)
    crops = torch.rand(3, 3, *model.input_size, generator=torch.Generator().manual_seed(1))
    return model, path, crops


def test_graph_holds_no_shape_computations(exported):
    _, path, _ = exported
    ops = {node.op_type for node in onnx.load(str(path)).graph.node}
    assert not ops & {"Shape", "ConstantOfShape", "Expand", "Where", "Concat", "Unsqueeze"}, ops


def test_each_crop_of_a_batch_reads_as_if_alone(exported):
    model, path, crops = exported
    with torch.no_grad():
        batch = model(crops).numpy()
        alone = np.concatenate([model(crops[i:i + 1]).numpy() for i in range(3)])
    assert batch.shape == (3, model.slots, model.head.out_features)
    assert np.abs(batch - alone).max() < 1e-5
    assert np.abs(batch[0] - batch[1]).max() > 1e-3  # the crops do read differently
    if not (onnxruntime_dir() / "lib/libonnxruntime.so").exists():
        pytest.skip("ONNX Runtime is not set up (scripts/setup.sh)")
    runner = OrtRunner(path)
    assert np.abs(runner.logits(crops.numpy()) - batch).max() < 1e-4
    assert np.abs(runner.logits(crops[2:].numpy()) - batch[2:]).max() < 1e-4


def test_the_runtime_tools_leave_the_home_untouched(exported, tmp_path, monkeypatch):
    # ONNX Runtime's own usage reporting would write a database under the home.
    _, path, crops = exported
    runner = OrtRunner(path)  # built with the real home, where the runtime is cached
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    runner.logits(crops.numpy())
    runner.speed(*crops.shape[2:], rounds=1)
    assert list(home.iterdir()) == []
