"""Recovering a trainable network from a shipped detector file: the recovered network
computes what the file computes, and trains from there without a jump."""
import copy

import pytest

torch = pytest.importorskip("torch")
onnx = pytest.importorskip("onnx")

from export import export_onnx  # noqa: E402
from model import PlateNet  # noqa: E402
from recover_onnx import recover  # noqa: E402
from test_grown_network import GROWN, trained_looking  # noqa: E402


@pytest.fixture(scope="module")
def shipped(tmp_path_factory):
    """A grown network with trained-looking weights and its exported file (calibrated, as
    the shipped files are)."""
    net = trained_looking(PlateNet(GROWN)).eval()
    path = tmp_path_factory.mktemp("model") / "d.onnx"
    export_onnx(net, 320, path, {"small_offset": -1.3, "small_width": 0.03})
    return net, onnx.load(str(path))


def pictures(n=3, size=128):
    gen = torch.Generator().manual_seed(3)
    return [torch.rand(1, 3, size, size, generator=gen) for _ in range(n)]


def test_recovered_network_computes_what_the_file_computes(shipped):
    net, model = shipped
    recovered = recover(model, pictures())
    assert recovered.arch == net.arch
    x = pictures(1, 192)[0]  # not one the statistics were taken on
    with torch.no_grad():
        torch.testing.assert_close(recovered.eval()(x), net(x), atol=1e-4, rtol=1e-4)


def test_recovered_batchnorm_holds_the_statistics_of_its_input(shipped):
    # in training BatchNorm normalises with the batch's statistics: with identity statistics
    # every layer would be renormalised and the network would start far from the file's
    _, model = shipped
    batch = pictures()
    recovered = recover(model, batch)
    with torch.no_grad():
        evaluated = recovered.eval()(torch.cat(batch))
        trained = copy.deepcopy(recovered).train()(torch.cat(batch))
    torch.testing.assert_close(trained, evaluated, atol=1e-3, rtol=1e-3)


def test_a_file_that_is_not_a_detector_is_refused(tmp_path):
    path = tmp_path / "other.onnx"
    torch.onnx.export(torch.nn.Sequential(torch.nn.Conv2d(3, 4, 3)), torch.zeros(1, 3, 8, 8), str(path))
    with pytest.raises(ValueError, match="not a detector file"):
        recover(onnx.load(str(path)), [])
