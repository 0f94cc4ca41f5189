"""Scene labels sit where the plates are drawn, and a seed always gives the same scene
(the scene cache resumes by seed and index)."""
import random

import numpy as np
import pytest

pytest.importorskip("cv2")

from PIL import Image  # noqa: E402

from scenes import geometry  # noqa: E402


@pytest.mark.parametrize("yaw, pitch, roll", [(0.0, 0.0, 0.0), (0.3, -0.1, 0.05), (-0.35, 0.15, -0.1)])
def test_warped_plate_lands_inside_its_label(yaw, pitch, roll):
    layer = Image.new("RGBA", (400, 200), (0, 0, 0, 0))
    layer.paste(Image.new("RGBA", (150, 40), (255, 0, 0, 255)), (120, 130))
    plate = [(120, 130), (270, 130), (270, 170), (120, 170)]
    quad = geometry.view_quad(random.Random(3), 400, 200, 30, 40, 0.8, yaw, pitch, roll)
    warped, fwd = geometry.warp_layer(layer, quad, (500, 300))
    corners = geometry.apply(fwd, plate)
    red = np.argwhere(np.asarray(warped)[:, :, 0] > 128)
    (y1, x1), (y2, x2) = red.min(axis=0), red.max(axis=0)
    assert corners[:, 0].min() == pytest.approx(x1, abs=1.5)
    assert corners[:, 0].max() == pytest.approx(x2 + 1, abs=1.5)
    assert corners[:, 1].min() == pytest.approx(y1, abs=1.5)
    assert corners[:, 1].max() == pytest.approx(y2 + 1, abs=1.5)


def test_same_seed_same_scene_with_sane_labels():
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    first = make_scene(random.Random(5), paths, size=(640, 360))
    again = make_scene(random.Random(5), paths, size=(640, 360))
    assert first.jpeg == again.jpeg and first.boxes == again.boxes
    hard = [make_scene(random.Random(7), paths, focus=f) for f in ("small", "negatives")]
    for scene in [first, make_scene(random.Random(6), paths, plate_fracs=[0.2])] + hard:
        w, h = scene.image.size
        assert len(scene.texts) == len(scene.boxes)
        for x1, y1, x2, y2 in scene.boxes + scene.ignore:
            assert 0 <= x1 < x2 <= w and 0 <= y1 < y2 <= h


def test_unknown_focus_is_refused():
    from scenes.compose import make_scene
    with pytest.raises(ValueError, match="focus"):
        make_scene(random.Random(1), [], focus="tiny")


@pytest.mark.parametrize("seed", range(6))
def test_worn_plate_keeps_its_print_but_loses_contrast(seed):
    from scenes.plate_wear import wear_plate
    plate = np.full((40, 160, 3), 255, np.uint8)
    plate[10:30, 20:140:12] = 0  # strokes of print
    ink = plate[:, :, 0] == 0
    worn = np.asarray(wear_plate(random.Random(seed), Image.fromarray(plate)), np.float32).mean(axis=2)
    assert worn.shape == ink.shape
    contrast = worn[~ink].mean() - worn[ink].mean()
    assert 20 < contrast < 255 * 0.95


def test_shard_refuses_another_plate_wear_on_restart(tmp_path, monkeypatch):
    from scenes import render_cache
    shard = tmp_path / "shard-3"
    shard.mkdir()
    (shard / "labels.jsonl").write_text("")  # rendered before wear existed: no wear
    monkeypatch.setattr("sys.argv", ["render_cache", "--out", str(tmp_path), "--seed", "3",
                                     "--plate-wear", "0.5"])
    with pytest.raises(SystemExit, match="plate-wear 0.0"):
        render_cache.main()
