"""The detector's training-side contracts: target encoding agrees with the in-graph
decoding, the exported graph ends in 50 zero-padded rows best first, ONNX Runtime agrees
with PyTorch, and the Python post-processing follows the C++ rules."""
import json
import math
import os
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

torch = pytest.importorskip("torch")

from data import SceneDataset, make_targets, split_boxes  # noqa: E402
from model import SIZE_UNIT, STRIDE, TOP_K, ExportWrapper, PlateNet  # noqa: E402
from postprocess import postprocess  # noqa: E402


class FixedHead(torch.nn.Module):
    """Stands in for the network: always returns the given head map."""

    def __init__(self, raw):
        super().__init__()
        self.raw = raw

    def forward(self, image):
        return self.raw


def head_from_targets(heat, reg):
    """The head map a perfect network would give for these targets."""
    logit = torch.logit(torch.from_numpy(heat).clamp(1e-4, 1 - 1e-4))
    return torch.cat([logit[None], torch.from_numpy(reg)], 0)[None].float()


@pytest.mark.parametrize("box", [
    (100.0, 150.0, 180.0, 176.0),   # a mid-size plate
    (5.0, 300.0, 17.0, 304.0),      # a narrow one near the left edge
    (20.0, 40.0, 300.0, 130.0),     # a near plate across most of the patch
])
def test_targets_decode_back_to_the_box(box):
    patch = 320
    heat, weight, reg, reg_w = make_targets([box], [], patch)
    rows = ExportWrapper(FixedHead(head_from_targets(heat, reg)))(torch.zeros(1, 3, patch, patch))[0]
    cx, cy, w, h, score = rows[0].tolist()
    x1, y1, x2, y2 = box
    assert score > 0.99
    assert cx * patch == pytest.approx((x1 + x2) / 2, abs=1e-3)
    assert cy * patch == pytest.approx((y1 + y2) / 2, abs=1e-3)
    assert w * patch == pytest.approx(x2 - x1, rel=1e-3)
    assert h * patch == pytest.approx(y2 - y1, rel=1e-3)
    # the background stays far below any threshold
    assert (rows[1:, 4] < 1e-3).all()
    assert weight.min() == 1.0 and reg_w.max() == pytest.approx(1.0)


@pytest.mark.parametrize("boxes", [
    [(100.0, 150.0, 180.0, 176.0)],                              # a mid-size plate
    [(101.0, 101.0, 111.0, 104.0)],                              # a far plate of one cell
    [(101.0, 101.0, 111.0, 104.0), (113.0, 100.0, 124.0, 104.0)],  # two far plates side by side
])
def test_every_cell_that_trains_a_box_decodes_to_its_plate(boxes):
    from model import decode
    heat, _, reg, reg_w = make_targets(boxes, [], 320)
    rows = decode(head_from_targets(heat, reg))[0].numpy()
    trained = reg_w.flatten() > 0
    decoded = rows[trained, :4] * 320
    truth = np.array([[(x1 + x2) / 2, (y1 + y2) / 2, x2 - x1, y2 - y1] for x1, y1, x2, y2 in boxes])
    nearest = np.abs(decoded[:, None] - truth[None]).max(2).min(1)
    assert nearest.max() < 1e-3
    for x1, y1, x2, y2 in boxes:  # the centre cell and its neighbours, which may be the peak
        j, i = int((x1 + x2) / 2 / STRIDE), int((y1 + y2) / 2 / STRIDE)
        assert (reg_w[i - 1:i + 2, j - 1:j + 2] > 0).all()
        centre = rows[i * heat.shape[1] + j, :4] * 320
        assert np.abs(centre - [(x1 + x2) / 2, (y1 + y2) / 2, x2 - x1, y2 - y1]).max() < 1e-3
    # without the neighbours only the Gaussian's cells train a box, as before
    heat, _, _, reg_w = make_targets(boxes, [], 320, neighbour_weight=0.0)
    assert ((reg_w > 0) == (heat > 0.3)).all()


def test_ignore_regions_and_edge_plates_carry_no_weight():
    keep, ignore = split_boxes([(300.0, 10.0, 360.0, 30.0), (10.0, 10.0, 12.0, 11.0),
                                (50.0, 60.0, 110.0, 80.0)], 1.0, 1.0, 0, 0, 320)
    assert keep == [[50.0, 60.0, 110.0, 80.0]]
    assert len(ignore) == 2  # cut by the patch edge, and too narrow to find
    heat, weight, _, _ = make_targets(keep, ignore, 320)
    assert weight[10 // STRIDE, 300 // STRIDE] == 0.0
    assert heat[70 // STRIDE, 80 // STRIDE] == 1.0


@pytest.mark.parametrize("size", [320, 640])
def test_exported_rows_are_top_50_best_first_and_zero_padded(size):
    torch.manual_seed(0)
    net = PlateNet().eval()
    with torch.no_grad():
        rows = ExportWrapper(net)(torch.rand(1, 3, size, size))
    assert tuple(rows.shape) == (1, TOP_K, 5)
    scores = rows[0, :, 4]
    assert (scores[:-1] >= scores[1:]).all()
    assert ((scores >= 0) & (scores <= 1)).all()
    assert (rows[0][scores == 0] == 0).all()


def test_onnx_runtime_agrees_with_pytorch(tmp_path):
    onnx = pytest.importorskip("onnx")
    from export import export_onnx, ort_check_tool
    tool = ort_check_tool()
    torch.manual_seed(1)
    net = PlateNet().eval()
    with torch.no_grad():  # spread the scores: near-ties could swap places between runtimes
        net.head[-1].weight.mul_(40)
    path = tmp_path / "d.onnx"
    wrapper = export_onnx(net, 320, path, {"score_offset": -0.4, "small_offset": -1.3, "small_width": 0.05})  # shipped files carry a calibration
    onnx.checker.check_model(onnx.load(str(path)))
    if tool is None:
        pytest.skip("ONNX Runtime is not cached (scripts/fetch-onnxruntime.sh)")
    import subprocess
    x = np.random.default_rng(2).random((1, 3, 320, 320), dtype=np.float32)
    x.tofile(tmp_path / "in.f32")
    subprocess.run([str(tool), str(path), "320", str(tmp_path / "in.f32"), str(tmp_path / "out.f32")],
                   check=True, capture_output=True)
    got = np.fromfile(tmp_path / "out.f32", np.float32).reshape(1, TOP_K, 5)
    with torch.no_grad():
        expected = wrapper(torch.from_numpy(x)).numpy()
    np.testing.assert_allclose(got, expected, atol=1e-4)
    # ONNX Runtime's own usage reporting would write a database under the home.
    home = tmp_path / "home"
    home.mkdir()
    subprocess.run([str(tool), str(path), "320", "--serve"], input=b"", check=True,
                   env={**os.environ, "HOME": str(home)})
    assert list(home.iterdir()) == []



def test_only_the_shipped_export_replaces_the_committed_warm_starts(tmp_path):
    pytest.importorskip("onnx")
    from export import HERE, REPO, warm_start_folder
    assert warm_start_folder(REPO / "models") == HERE
    assert warm_start_folder(REPO / "training" / ".." / "models") == HERE
    assert warm_start_folder(tmp_path / "trial") == tmp_path / "trial"

@pytest.mark.parametrize("calibration, box_width, raw_score, passes", [
    ({"score_offset": "t=0.5"}, 0.2, 0.51, True),
    ({"score_offset": "t=0.5"}, 0.2, 0.49, False),
    ({"small_offset": "t=0.5", "small_width": 0.05}, 0.02, 0.49, False),  # narrow: stricter
    ({"small_offset": "t=0.5", "small_width": 0.05}, 0.02, 0.51, True),
    ({"small_offset": "t=0.5", "small_width": 0.05}, 0.2, 0.3, True),     # wide: still 0.25
    ({"small_offset": "t=0.12", "small_width": 0.05}, 0.02, 0.13, True),
])
def test_calibration_moves_the_default_threshold_where_it_was_found(calibration, box_width,
                                                                    raw_score, passes):
    from calibrate import DEFAULT_THRESHOLD, logit
    kwargs = {k: (logit(DEFAULT_THRESHOLD) - logit(float(v[2:])) if isinstance(v, str) else v)
              for k, v in calibration.items()}
    raw = torch.full((1, 5, 8, 8), -9.0)  # at least 50 cells for the top-50
    raw[0, 0, 1, 2] = logit(raw_score)
    raw[0, 3, 1, 2] = math.log(box_width * 8 / SIZE_UNIT)
    rows = ExportWrapper(FixedHead(raw), **kwargs)(torch.zeros(1, 3, 64, 64))[0]
    assert rows[0, 2].item() == pytest.approx(box_width, rel=1e-4)
    assert (rows[0, 4].item() >= DEFAULT_THRESHOLD) == passes


def test_box_scales_widen_about_the_centre_and_the_narrow_offset_keeps_the_drawn_width():
    from calibrate import DEFAULT_THRESHOLD, logit
    raw = torch.full((1, 5, 8, 8), -9.0)
    raw[0, 0, 1, 2] = logit(0.51)
    raw[0, 3, 1, 2] = math.log(0.04 * 8 / SIZE_UNIT)   # drawn 0.04 wide: narrow
    raw[0, 4, 1, 2] = math.log(0.02 * 8 / SIZE_UNIT)
    plain = ExportWrapper(FixedHead(raw))(torch.zeros(1, 3, 64, 64))[0, 0]
    rows = ExportWrapper(FixedHead(raw), small_offset=logit(DEFAULT_THRESHOLD) - logit(0.5), small_width=0.05,
                         width_scale=1.5, height_scale=1.25)(torch.zeros(1, 3, 64, 64))[0]
    assert rows[0, :2].tolist() == pytest.approx(plain[:2].tolist())
    assert rows[0, 2].item() == pytest.approx(0.06, rel=1e-4)    # wider than small_width now,
    assert rows[0, 3].item() == pytest.approx(0.025, rel=1e-4)
    assert rows[0, 4].item() >= DEFAULT_THRESHOLD                  # but calibrated as drawn


@pytest.mark.parametrize("row, size, expected", [
    ([0.5, 0.5, 0.1, 0.2, 0.9], (1920, 1080), [[864.0, 432.0, 1056.0, 648.0]]),
    ([0.5, 0.5, 0.1, 0.2, 0.25], (1920, 1080), [[864.0, 432.0, 1056.0, 648.0]]),  # equal passes
    ([0.5, 0.5, 0.1, 0.2, 0.2499], (1920, 1080), []),
    ([0.98, 0.5, 0.1, 0.2, 0.9], (100, 100), [[93.0, 40.0, 100.0, 60.0]]),        # clipped
    ([-0.1, 0.5, 0.1, 0.2, 0.9], (100, 100), []),                                  # outside
])
def test_postprocess_follows_the_cpp_rules(row, size, expected):
    boxes, _ = postprocess(np.array([row], np.float32), size[0], size[1])
    np.testing.assert_allclose(boxes.reshape(-1, 4), np.array(expected, np.float32).reshape(-1, 4),
                               rtol=1e-5)


def test_nms_keeps_the_best_of_overlapping_boxes():
    rows = np.array([[0.5, 0.5, 0.2, 0.1, 0.6], [0.505, 0.5, 0.2, 0.1, 0.9],
                     [0.2, 0.2, 0.1, 0.05, 0.5]], np.float32)
    boxes, scores = postprocess(rows, 1000, 1000)
    assert scores.tolist() == pytest.approx([0.9, 0.5])
    assert math.isclose(boxes[0][0], 405.0, rel_tol=1e-5)


def plain_shard(folder, shade):
    """Two plain scenes of one grey level, without plates."""
    folder.mkdir()
    lines = []
    for i in range(2):
        Image.new("RGB", (64, 48), (shade,) * 3).save(folder / f"{i}.jpg")
        lines.append(json.dumps({"file": f"{i}.jpg", "size": [64, 48], "boxes": [], "ignore": []}))
    (folder / "labels.jsonl").write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("white_shard, shard_weights, share", [
    ("shard-5-mixed", None, 0.75),                      # a hard-case shard: focus weight 3
    ("shard-9", {"shard-9": 4.0}, 0.8),                 # an ordinary shard leaned on by name
    ("shard-5-mixed", {"shard-5-mixed": 1.0}, 0.5),     # the name overrides the focus weight
])
def test_shards_are_drawn_as_often_as_weighted(tmp_path, white_shard, shard_weights, share):
    # black scenes in an ordinary shard (a two-digit seed), white ones in the other
    for shard, shade in (("shard-12", 0), (white_shard, 255)):
        plain_shard(tmp_path / shard, shade)
    data = SceneDataset(tmp_path, seed=3, focus_weight=3.0, shard_weights=shard_weights)
    white = sum(float(data[k][0].mean()) > 0.5 for k in range(400))
    assert share - 0.07 < white / 400 < share + 0.07


def test_weight_for_a_shard_that_is_not_there_is_reported(tmp_path):
    plain_shard(tmp_path / "shard-12", 0)
    with pytest.warns(UserWarning, match="shard-21-mixd"):
        SceneDataset(tmp_path, shard_weights={"shard-12": 2.0, "shard-21-mixd": 3.0})


@pytest.mark.parametrize("workers", [0, 1])
def test_batches_load_with_and_without_worker_processes(tmp_path, workers):
    from train import scene_loader
    plain_shard(tmp_path / "shard-12", 128)
    x, heat, weight, reg, reg_w = next(iter(scene_loader(SceneDataset(tmp_path, seed=1), 4, workers)))
    assert x.shape == (4, 3, 320, 320) and heat.shape[0] == reg.shape[0] == 4


@pytest.mark.parametrize("spec", ["shard-9", "shard-9=", "=2", "shard-9=much", "shard-9=-1"])
def test_malformed_shard_weight_is_refused(spec):
    from train import parse_shard_weights
    with pytest.raises(SystemExit, match="SHARD=W"):
        parse_shard_weights([spec])


@pytest.mark.parametrize("started, until, expected", [
    ("2026-12-14 22:45", "00:45", "2026-12-15 00:45"),   # past midnight: tomorrow
    ("2026-12-14 22:45", "23:30", "2026-12-14 23:30"),   # later today
    ("2026-12-14 22:45", "22:45", "2026-12-15 22:45"),   # now is not an end
])
def test_until_is_the_next_such_time_of_day(started, until, expected):
    import time
    from train import wall_clock_end

    def stamp(text):
        return time.mktime(time.strptime(text, "%Y-%m-%d %H:%M"))

    assert wall_clock_end(until, stamp(started)) == stamp(expected)


def one_plate_scene(folder, size, box):
    """A scene folder the trainer reads: one grey picture of this size with one plate."""
    folder.mkdir(parents=True)
    Image.new("RGB", size, (90, 90, 90)).save(folder / "0.jpg")
    (folder / "labels.jsonl").write_text(json.dumps(
        {"file": "0.jpg", "size": list(size), "boxes": [box], "ignore": []}) + "\n")


# A plate over 80 % of a 640 x 480 picture's width.
CLOSE_UP = [60, 200, 580, 330]


def test_a_near_plate_picked_for_the_patch_is_kept_whole(tmp_path):
    """A plate 250 input pixels wide at 640 fits a 320 patch only where the patch is put
    around it; cut by the patch's edge it would only be ignored."""
    one_plate_scene(tmp_path / "shard-12", (640, 640), [200, 300, 450, 360])
    data = SceneDataset(tmp_path, seed=4, share_320=0.0)
    trained = sum(float(data[k][1].max()) == 1.0 for k in range(200))
    assert trained > 0.58 * 200   # picked half of the time, and then whole (centred alone: 46 %)


def test_a_plate_wider_than_a_patch_is_trained_only_in_whole_scenes(tmp_path):
    """A close-up plate 520 input pixels wide at 640 is cut by every 320 patch (and so only
    ignored); a whole-scene sample trains it, with its true size as the box target."""
    one_plate_scene(tmp_path / "shard-12", (640, 480), CLOSE_UP)
    patches = SceneDataset(tmp_path, seed=4, share_320=0.0)
    assert all(float(patches[k][1].max()) < 1.0 for k in range(40))
    x, heat, weight, reg, reg_w = SceneDataset(tmp_path, seed=4, whole=True)[0]
    assert x.shape == (3, 640, 640) and heat.shape == (80, 80) and float(heat.max()) == 1.0
    i, j = np.unravel_index(int(heat.argmax()), heat.shape)
    assert np.exp(float(reg[2, i, j])) * SIZE_UNIT * STRIDE == pytest.approx(520, rel=1e-3)
    assert np.exp(float(reg[3, i, j])) * SIZE_UNIT * STRIDE == pytest.approx(130 * 640 / 480, rel=1e-3)


def test_training_with_whole_scene_steps_runs_and_saves(tmp_path):
    """Every step on whole scenes: the run's first step (always taken, however slow the
    machine) is one."""
    import subprocess
    import sys
    one_plate_scene(tmp_path / "scenes" / "shard-12", (640, 480), CLOSE_UP)
    checkpoint = tmp_path / "run.pt"
    train = Path(__file__).resolve().parent / "train.py"
    run = subprocess.run([sys.executable, str(train), "--scenes", str(tmp_path / "scenes"),
                          "--checkpoint", str(checkpoint), "--minutes", "0.1", "--batch", "4",
                          "--whole-every", "1", "--workers", "0", "--threads", "1"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "whole scenes at 640" in run.stdout
    assert torch.load(checkpoint)["step"] >= 1


def test_calibrating_again_keeps_the_box_scales_chosen_by_reading(tmp_path, monkeypatch):
    import calibrate
    one_plate_scene(tmp_path / "scenes" / "shard-1", (320, 240), [100, 150, 180, 170])
    out = tmp_path / "calibration.json"
    out.write_text(json.dumps({"640": {"small_offset": -1.0, "width_scale": 1.18, "height_scale": 1.0},
                               "320": {"small_offset": -0.5, "width_scale": 1.1}}))
    monkeypatch.setattr(calibrate.torch, "set_num_threads", lambda n: None)  # no process-wide change
    monkeypatch.setattr(sys, "argv", ["calibrate.py", "--weights", str(Path(__file__).parent / "weights-320.pt"),
                                      "--scenes", str(tmp_path / "scenes"), "--out", str(out), "--sizes", "640"])
    calibrate.main()
    written = json.loads(out.read_text())
    assert written["640"]["width_scale"] == 1.18 and written["640"]["height_scale"] == 1.0
    assert written["640"]["small_offset"] != -1.0          # the score calibration is new
    assert written["320"] == {"small_offset": -0.5, "width_scale": 1.1}   # another size untouched
