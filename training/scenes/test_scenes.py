"""Scene labels sit where the plates are drawn, and a seed always gives the same scene
(the scene cache resumes by seed and index)."""
import random

import numpy as np
import pytest

pytest.importorskip("cv2")

from PIL import Image  # noqa: E402

from scenes import geometry  # noqa: E402


@pytest.mark.parametrize("yaw, pitch, roll, steep", [
    (0.0, 0.0, 0.0, None), (0.3, -0.1, 0.05, None), (-0.35, 0.15, -0.1, None),
    (0.2, 0.1, 0.03, 1), (-0.3, -0.15, 0.0, 2),  # seen from far to the side (real_look)
])
def test_warped_plate_lands_inside_its_label(yaw, pitch, roll, steep):
    from scenes.real_look import steep_view
    layer = Image.new("RGBA", (400, 200), (0, 0, 0, 0))
    layer.paste(Image.new("RGBA", (150, 40), (255, 0, 0, 255)), (120, 130))
    plate = [(120, 130), (270, 130), (270, 170), (120, 170)]
    quad = geometry.view_quad(random.Random(3), 400, 200, 30, 40, 0.8, yaw, pitch, roll)
    if steep is not None:
        quad = steep_view(random.Random(steep), quad)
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
    for options in ({"real_photo": 1.0}, {"vehicle_finish": 1.0}, {"low_res": 1.0}):
        photo = make_scene(random.Random(8), paths, plate_fracs=[0.05, 0.3], **options)
        assert photo.jpeg == make_scene(random.Random(8), paths, plate_fracs=[0.05, 0.3], **options).jpeg
        hard.append(photo)
    for scene in [first, make_scene(random.Random(6), paths, plate_fracs=[0.2])] + hard:
        w, h = scene.image.size
        assert len(scene.texts) == len(scene.drawn) == len(scene.boxes)
        for x1, y1, x2, y2 in scene.boxes + scene.ignore:
            assert 0 <= x1 < x2 <= w and 0 <= y1 < y2 <= h


@pytest.mark.parametrize("share", [0.0, 1.0])
def test_each_box_notes_how_its_plate_was_drawn(share):
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    on = bool(share)
    for seed in range(3):
        scene = make_scene(random.Random(seed), paths, size=(1280, 720), plate_fracs=[0.1, 0.3],
                           plate_wear=share, surround=share, real_photo=share, vehicle_finish=share,
                           plate_blend=share)
        assert scene.drawn and len(scene.drawn) == len(scene.boxes)
        for note in scene.drawn:
            assert note["worn"] == note["photo"] == on
            assert note["surround"] == note["finish"] == note["blend"] == (on and not note["alone"])
            assert abs(note["yaw"]) <= 0.35 and note["inside"] >= 0.9 and note["hidden"] <= 0.25


def test_close_ups_keep_their_large_plate_whole_and_labelled():
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    for seed in range(6):
        scene = make_scene(random.Random(seed), paths, focus="large", real_photo=0.7)
        w = scene.image.width
        assert max(x2 - x1 for x1, y1, x2, y2 in scene.boxes) >= 0.15 * w, (seed, scene.boxes, scene.ignore)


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


@pytest.mark.parametrize("seed", range(8))
def test_photo_exposure_keeps_the_print_darker_than_the_ground(seed):
    from scenes.real_look import expose_plate
    plate = np.full((60, 240, 3), 245, np.uint8)
    plate[12:48, 20:220:16] = 10  # strokes of print, two pixels wide
    plate[12:48, 21:220:16] = 10
    ink = plate[:, :, 0] == 10
    shown = np.asarray(expose_plate(random.Random(seed), Image.fromarray(plate)), np.float32).mean(axis=2)
    assert shown.shape == ink.shape
    assert shown[~ink].mean() - shown[ink].mean() > 25


@pytest.mark.parametrize("seed, bumper", [(0, (240, 240, 240)), (1, (150, 150, 155)),
                                          (2, (20, 20, 22)), (3, (170, 20, 25))])
def test_blended_plate_comes_near_the_bumper_and_keeps_its_print(seed, bumper):
    from scenes.vehicles import _luminance, blend_plate
    plate = np.full((60, 240, 3), 235, np.uint8)
    plate[12:48, 20:220:16] = 15  # strokes of print, two pixels wide
    plate[12:48, 21:220:16] = 15
    ink = plate[:, :, 0] == 15
    before = _luminance(plate.reshape(-1, 3).mean(axis=0))
    shown = np.asarray(blend_plate(random.Random(seed), Image.fromarray(plate), bumper), np.float32)
    after = _luminance(shown.reshape(-1, 3).mean(axis=0))
    assert after <= before + 1  # dimmed, never brightened
    assert after <= max(1.1 * _luminance(bumper), 0.3 * before) + 1
    grey = shown.mean(axis=2)
    assert grey[~ink].mean() - grey[ink].mean() > 0.3 * 0.7 * (235 - 15) - 1


@pytest.mark.parametrize("option", ["--plate-wear", "--surround", "--real-photo", "--vehicle-finish",
                                    "--low-res", "--plate-blend", "--real-plates"])
def test_shard_refuses_another_share_on_restart(tmp_path, monkeypatch, option):
    from scenes import render_cache
    shard = tmp_path / "shard-3"
    shard.mkdir()
    (shard / "labels.jsonl").write_text("")  # rendered before the option existed: share 0
    monkeypatch.setattr("sys.argv", ["render_cache", "--out", str(tmp_path), "--seed", "3",
                                     option, "0.5"])
    with pytest.raises(SystemExit, match=f"{option} 0.0"):
        render_cache.main()


@pytest.mark.parametrize("seed, index, size, boxes, next_draw", [
    # a held-out scene and a validation scene, as the default stream draws them
    (9001, 0, (960, 960), [[501.77, 226.04, 520.06, 230.09], [619.96, 890.77, 653.53, 902.88],
                           [220.5, 668.99, 268.72, 684.46]], 0.7523179527459208),
    (9002, 3, (1024, 768), [], 0.9584362228158652),
])
def test_default_stream_is_unchanged_by_new_options(seed, index, size, boxes, next_draw):
    """The held-out and validation scenes stay comparable across sessions only while options
    that are off draw nothing: the scene and the draws after it stay as they were."""
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    rng = random.Random(seed * 1_000_003 + index)  # as render_cache seeds scene `index`
    scene = make_scene(rng, paths, strength=rng.uniform(0.3, 1.0))
    assert scene.image.size == size
    assert [[round(v, 2) for v in b] for b in scene.boxes] == boxes
    assert rng.random() == next_draw


@pytest.mark.parametrize("seed", range(8))
def test_plate_surround_leaves_the_plate_in_place_and_readable(seed):
    from scenes.plate_surround import holder, recess
    layer = Image.new("RGBA", (400, 200), (120, 30, 30, 255))
    px, py, pw, ph = 130, 80, 140, 40
    plate = np.full((ph, pw, 4), 255, np.uint8)
    plate[8:32, 10:130:10, :3] = 0  # strokes of print
    rng = random.Random(seed)
    recess(rng, layer, px, py, pw, ph, (120, 30, 30))
    layer.alpha_composite(Image.fromarray(plate, "RGBA"), (px, py))
    holder(rng, layer, px, py, pw, ph, (120, 30, 30))
    arr = np.asarray(layer, np.float32)[:, :, :3].mean(axis=2)
    # the middle of the plate (where frames and screws do not reach) keeps its print
    inner = arr[py + 12:py + 30, px + 30:px + 110]
    ink = (plate[12:30, 30:110, 0] == 0)
    assert inner[~ink].mean() - inner[ink].mean() > 255 * 0.35
    assert layer.size == (400, 200) and np.asarray(layer)[:, :, 3].min() == 255


@pytest.mark.parametrize("seed", [11, 12])
def test_small_saved_scene_keeps_its_plates_labelled(seed):
    """A scene saved small is the same scene shrunk (its one draw comes last), so its labels
    are the full-size labels scaled by the same factor."""
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    full = make_scene(random.Random(seed), paths, size=(1280, 720), plate_fracs=[0.05, 0.12, 0.3])
    small = make_scene(random.Random(seed), paths, size=(1280, 720), plate_fracs=[0.05, 0.12, 0.3],
                       low_res=1.0)
    factor = small.image.width / 1280
    assert 480 <= small.image.width <= 800 and small.image.height == pytest.approx(720 * factor, abs=1)
    assert len(small.boxes) == len(full.boxes) > 0 and len(small.ignore) == len(full.ignore)
    for got, want in zip(small.boxes + small.ignore, full.boxes + full.ignore):
        assert got == pytest.approx([v * factor for v in want], abs=0.6)


def _prepare_in(cache, sources, start):
    from scenes import backgrounds
    backgrounds.CACHE, backgrounds._SOURCES = cache, sources
    start.wait()
    assert len(backgrounds.prepare_backgrounds()) == 24


def test_renderers_started_together_prepare_the_backgrounds_once(tmp_path):
    # several renderers start at once on a new machine, all scaling the same photos into
    # the empty cache
    import multiprocessing
    photos = tmp_path / "photos"
    photos.mkdir()
    rng = np.random.default_rng(0)
    for i in range(24):
        Image.fromarray(rng.integers(0, 255, (300, 400, 3), dtype=np.uint8)).save(photos / f"p{i}.png")
    ctx = multiprocessing.get_context("fork")
    start = ctx.Barrier(4)
    procs = [ctx.Process(target=_prepare_in, args=(tmp_path / "cache", [str(photos / "*.png")], start))
             for _ in range(4)]
    for p in procs:
        p.start()
    for p in procs:
        p.join()
    assert [p.exitcode for p in procs] == [0] * 4
    cached = list((tmp_path / "cache").iterdir())
    assert len(cached) == 24 and not [p for p in cached if ".tmp" in p.name]


def test_layout_of_an_older_shard_comes_from_drawing_it_again(tmp_path, monkeypatch):
    """scene_layout gives a shard rendered without layouts the one render_cache records now,
    and refuses a shard whose scenes no longer come out as labelled."""
    import json
    from scenes import render_cache, scene_layout
    from scenes.backgrounds import prepare_backgrounds
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    monkeypatch.setattr("sys.argv", ["render_cache", "--out", str(tmp_path), "--seed", "4",
                                     "--focus", "mixed", "--count", "3", "--low-res", "0.5"])
    render_cache.main()
    shard = tmp_path / "shard-4-mixed"
    records = [json.loads(line) for line in (shard / "labels.jsonl").open()]
    kinds = {part["kind"] for rec in records for part in rec["layout"]}
    assert "plate-like board" in kinds and kinds & {"vehicle", "plate mount"}
    for rec in records:
        w, h = rec["size"]
        assert all(0 <= x1 < x2 <= w and 0 <= y1 < y2 <= h for x1, y1, x2, y2 in
                   (part["box"] for part in rec["layout"]))
    (shard / "labels.jsonl").write_text("".join(
        json.dumps({k: v for k, v in rec.items() if k != "layout"}) + "\n" for rec in records))
    assert scene_layout.write_layout(shard, paths) == 3
    again = [json.loads(line) for line in (shard / "layout.jsonl").open()]
    assert [row["layout"] for row in again] == [rec["layout"] for rec in records]
    records[2]["boxes"] = records[2]["boxes"] + [[1.0, 1.0, 30.0, 10.0]]
    (shard / "labels.jsonl").write_text("".join(json.dumps(rec) + "\n" for rec in records))
    with pytest.raises(SystemExit, match="000002.jpg does not come out as labelled"):
        scene_layout.write_layout(shard, paths)


def _real_train_fixture(root):
    """A small real-train folder: tight crops of red plates in eu-, eu2- and br-crops, web crops
    cut with the photo's margins (one clipped at the photo's left and top edge), and a blue
    plate in every set's eval rows."""
    import csv
    red, blue = (255, 0, 0), (0, 0, 255)
    rows = {"eu-crops": [], "eu2-crops": [], "br-crops": [], "web-crops": []}
    for name in ("eu-crops", "eu2-crops", "br-crops"):
        rows[name] = [("t.png", name.split("-")[0].upper() + "X1", "train", red),
                      ("e.png", "EVAL1", "eval", blue)]
    # web: photo box (x1, y1, x2, y2); the crop keeps int(12 %) / int(15 %) margins where the
    # photo has them
    web = [("w1.png", "WEB111", "train", red, (5, 2, 105, 32)),
           ("w2.png", "WEB222", "train", red, (300, 200, 380, 220)),
           ("w3.png", "EVAL2", "eval", blue, (40, 40, 90, 60))]
    for name, these in rows.items():
        (root / name / "images").mkdir(parents=True)
        with open(root / name / "labels.csv", "w", newline="") as f:
            out = csv.writer(f)
            if name != "web-crops":
                out.writerow(["file", "plate", "split"])
                for file, text, split, colour in these:
                    Image.new("RGB", (90, 30), colour).save(root / name / "images" / file)
                    out.writerow([file, text, split])
                continue
            out.writerow(["file", "plate", "split", "country", "source", "x1", "y1", "x2", "y2"])
            for file, text, split, colour, (x1, y1, x2, y2) in web:
                w, h = x2 - x1, y2 - y1
                left, top = min(x1, int(0.12 * w)), min(y1, int(0.15 * h))
                size = (left + w + int(0.12 * w), top + h + int(0.15 * h))
                crop = Image.new("RGB", size, (90, 90, 90))
                crop.paste(Image.new("RGB", (w, h), colour), (left, top))
                crop.save(root / name / "images" / file)
                out.writerow([file, text, split, "", "p.jpg", x1, y1, x2, y2])
    return {"EUX1", "EU2X1", "BRX1", "WEB111", "WEB222"}


def test_real_plates_are_training_rows_cut_to_the_plate(tmp_path, monkeypatch):
    """Every drawn real plate is a training row's plate and nothing around it (the web crops'
    margins cut off again); an eval row is never drawn, and a scene labels its real plates
    with their own text, drawing the renderer's plate where the picture would be enlarged
    past the detector's input (80-100 px pictures: real at 10 %, never at 60 % of 640)."""
    from scenes import real_plates
    from scenes.backgrounds import prepare_backgrounds
    from scenes.compose import make_scene
    train_texts = _real_train_fixture(tmp_path)
    rng, seen = random.Random(0), set()
    for _ in range(120):
        img, text = real_plates.real_plate_image(rng, tmp_path)
        seen.add(text)
        colours = np.unique(np.asarray(img).reshape(-1, 3), axis=0)
        assert np.array_equal(colours, [[255, 0, 0]]), text
    assert seen == train_texts
    try:
        paths = prepare_backgrounds()
    except RuntimeError as missing:
        pytest.skip(str(missing))
    monkeypatch.setattr(real_plates, "REAL_TRAIN", tmp_path)
    kinds = set()
    for seed in range(4, 8):
        scene = make_scene(random.Random(seed), paths, size=(1280, 720), plate_fracs=[0.1, 0.6],
                           real_plates=1.0)
        for box, text, note in zip(scene.boxes, scene.texts, scene.drawn):
            near = box[2] - box[0] > 0.3 * 1280
            assert note["real"] != near and (text in train_texts) != near
            kinds.add(near)
    assert kinds == {False, True}
    with pytest.raises(FileNotFoundError, match="real plate crops"):
        real_plates.real_plate_image(rng, tmp_path / "absent")
