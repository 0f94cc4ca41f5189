"""The renderer: every region draws plates whose text the reader's vocabulary and region allow."""
import random

import pytest

pytest.importorskip("cv2")
import numpy as np  # noqa: E402

from plates import REGIONS, degrade, fonts, render_plate  # noqa: E402
from reader.vocab import NATIONAL_MAPPINGS, tokenize  # noqa: E402

try:
    fonts.available("train"), fonts.available("heldout")
except RuntimeError as missing:
    pytest.skip(str(missing), allow_module_level=True)


@pytest.mark.parametrize("region", REGIONS)
def test_region_texts_fit_the_vocabulary_and_region(region):
    rng = random.Random(region)
    for split in ("train", "heldout"):
        for _ in range(4):
            sample = render_plate(rng, region, split=split)
            assert sample.region == region and sample.text
            allowed = set(NATIONAL_MAPPINGS[region])
            assert set(tokenize(sample.text)) <= allowed, sample.text
            assert sample.image.mode == "RGB" and sample.image.width >= 300


def test_same_seed_same_plate_and_crop():
    def make(seed):
        rng = random.Random(seed)
        sample = render_plate(rng)
        return sample.text, sample.image.tobytes(), degrade(rng, sample.image).tobytes()
    assert make(11) == make(11)
    assert make(11) != make(12)


def test_recording_a_crop_changes_nothing_and_reports_its_size():
    def make(record):
        rng = random.Random(21)
        crops = [degrade(rng, render_plate(rng).image, record=r) for r in record]
        return crops, rng.random()
    records = [{} for _ in range(6)]
    plain, after_plain = make([None] * 6)
    recorded, after_recorded = make(records)
    assert [c.tobytes() for c in plain] == [c.tobytes() for c in recorded] and after_plain == after_recorded
    for crop, rec in zip(recorded, records):
        assert (rec["crop_w"], rec["crop_h"]) == crop.size
        assert 0 < rec["plate_w"] <= crop.width * 1.2 and rec["blur_sigma"] >= 0


def test_blur_cap_cuts_only_the_blur_and_keeps_every_draw():
    def make(max_blur):
        rng, records = random.Random(8), [{} for _ in range(40)]
        crops = [degrade(rng, render_plate(rng, "eude").image, record=r, max_blur=max_blur) for r in records]
        return crops, records, rng.random()
    plain, plain_records, after_plain = make(None)
    capped, capped_records, after_capped = make(0.03)
    assert after_plain == after_capped
    cut = 0
    for a, b, ra, rb in zip(plain, capped, plain_records, capped_records):
        assert a.size == b.size and ra["plate_h"] == rb["plate_h"]
        assert rb["blur_sigma"] <= 0.03 * rb["plate_h"] + 1e-9
        assert rb["motion_blur"] <= max(1, 0.03 * rb["plate_h"] * 12 ** 0.5)
        cut += rb["blur_sigma"] < ra["blur_sigma"] or rb["motion_blur"] < ra["motion_blur"]
        if (rb["blur_sigma"], rb["motion_blur"]) == (ra["blur_sigma"], ra["motion_blur"]):
            assert a.tobytes() == b.tobytes()
    assert cut >= 5


def test_degraded_crop_goes_down_to_narrow_widths():
    rng = random.Random(3)
    widths = [degrade(rng, render_plate(rng, "eude").image).width for _ in range(60)]
    assert min(widths) < 90 and max(widths) > 200


def test_unknown_region_is_refused():
    with pytest.raises(ValueError, match="unknown plate region"):
        render_plate(random.Random(1), "narnia")


def test_lookalike_share_draws_confusable_characters_only_inside_the_call():
    from plates import patterns
    rng = random.Random(5)
    texts = [render_plate(rng, "southamericabr", lookalike_share=1.0).text for _ in range(8)]
    assert set("".join(texts)) <= set(patterns.LOOKALIKE_LETTERS + patterns.LOOKALIKE_DIGITS), texts
    assert patterns.lookalike_share.get() == 0.0
    plain = "".join(render_plate(rng, "southamericabr").text for _ in range(8))
    assert set(plain) - set(patterns.LOOKALIKE_LETTERS + patterns.LOOKALIKE_DIGITS)
    provinces = {render_plate(rng, "china", lookalike_share=1.0).text[0] for _ in range(12)}
    assert provinces <= set(patterns.HARD_PROVINCES), provinces


def test_small_tight_crop_is_a_thumbnail_filled_by_the_plate():
    from plates import small_tight_crop
    rng = random.Random(8)
    for _ in range(10):
        crop = small_tight_crop(rng, render_plate(rng, "china").image)
        assert 80 <= crop.width <= 130 and 2.7 <= crop.width / crop.height <= 4.3


def test_fixed_pitch_characters_stay_inside_their_cells():
    import numpy as np
    from PIL import Image
    from plates import layout
    cells = ((0.05, 0.15), (0.2, 0.3), (0.5, 0.6))
    line = layout.Line("皖W·1", (0.05, 0.2, 0.6, 0.8), (255, 255, 255), cells=cells)
    pools = fonts.available("train")
    choice = {s: pools[s][0] for s in fonts.SCRIPTS} | {"pools": pools}
    plate = Image.new("RGB", (400, 120), (0, 0, 0))
    layout._draw_cells(plate, line, choice)
    ink_cols = np.nonzero(np.asarray(plate)[..., 0].max(0) > 128)[0] / 400
    for c0, c1 in cells:
        assert ((ink_cols >= c0 - 0.01) & (ink_cols <= c1 + 0.01)).any()
    dot_gap = (0.3 + 0.5) / 2
    outside = [x for x in ink_cols if not any(c0 - 0.01 <= x <= c1 + 0.01 for c0, c1 in cells)]
    assert outside and all(abs(x - dot_gap) < 0.03 for x in outside)


def test_cell_lettering_draws_hyphens_in_gaps_and_narrow_glyphs_narrower():
    import numpy as np
    from PIL import Image
    from plates import layout
    cells = layout.pitch_cells(0.1, 0.9, 3, gap=0.2, split_after=0, split_gap=1.0)
    assert cells[0][0] == pytest.approx(0.1) and cells[-1][1] == pytest.approx(0.9)
    assert cells[1][0] - cells[0][1] == pytest.approx(cells[0][1] - cells[0][0])
    pools = fonts.available("train")
    choice = {s: pools[s][0] for s in fonts.SCRIPTS} | {"pools": pools}

    def ink_columns(text, narrow=None):
        plate = Image.new("RGB", (420, 120), (0, 0, 0))
        layout._draw_cells(plate, layout.Line(text, (0.1, 0.2, 0.9, 0.8), (255, 255, 255), cells=cells,
                                              narrow=narrow or {}), choice)
        return np.nonzero(np.asarray(plate)[..., 0].max(0) > 128)[0] / 420

    gap = (cells[0][1] + cells[1][0]) / 2
    assert any(abs(x - gap) < 0.02 for x in ink_columns("O-OO"))
    assert not any(abs(x - gap) < 0.02 for x in ink_columns("OOO"))
    assert len(ink_columns("OOO", {"O": 0.7})) < 0.85 * len(ink_columns("OOO"))


def test_digits_drawn_as_letters_in_training_only(monkeypatch):
    from PIL import Image
    from plates import layout
    pools = fonts.available("train")
    choice = {s: pools[s][0] for s in fonts.SCRIPTS} | {"pools": pools, "spacing": 0.05, "squeeze": 0.9}

    def ink(text, **extra):
        plate = Image.new("RGB", (300, 100))
        layout._draw_line(plate, layout.Line(text, (0.05, 0.1, 0.95, 0.9), (255, 255, 255)),
                          choice | extra, None, 100)
        return plate.tobytes()

    assert ink("A108", glyphs=str.maketrans(layout._LETTER_LIKE)) == ink("AIOB") != ink("A108")
    # Validation and evaluation plates (held-out split) must not change with the training mix.
    drawn = []
    for share in (0.0, 1.0):
        monkeypatch.setattr(layout, "PLAIN_DIGIT_SHARE", share)
        monkeypatch.setattr(layout, "HEAVY_HAN_SHARE", share)
        drawn.append([render_plate(random.Random(9), region, split="heldout").image.tobytes()
                      for region in ("southamericabr", "china")])
    assert drawn[0] == drawn[1]


def test_glyph_warp_bends_letters_reproducibly_and_keeps_them_in_place():
    import numpy as np
    from PIL import Image

    from plates.layout import warp_glyphs
    mask = np.zeros((120, 400), np.uint8)
    mask[30:90, 100:110] = 255                       # a stroke one line (60 px) high
    mask[30:40, 200:260] = 255
    line_h, amount = 60, 0.04
    bent = np.asarray(warp_glyphs(Image.fromarray(mask), 7, amount, line_h))
    assert np.array_equal(bent, np.asarray(warp_glyphs(Image.fromarray(mask), 7, amount, line_h)))
    assert not np.array_equal(bent, np.asarray(warp_glyphs(Image.fromarray(mask), 8, amount, line_h)))
    assert not np.array_equal(bent, mask)
    # Ink moves by at most the clipped displacement, and about as much ink remains.
    reach = int(2.5 * amount * line_h) + 2
    ys, xs = np.nonzero(bent > 127)
    assert 30 - reach <= ys.min() and ys.max() < 90 + reach
    assert 100 - reach <= xs.min() and xs.max() < 260 + reach
    assert 0.8 < (bent > 127).sum() / (mask > 127).sum() < 1.25


def cell_line(text, width=300, squared="", **extra):
    """`text` in white, lettered in equal cells on a black plate with the first training faces
    (and the given extra drawing choices): the plate's red channel and the cells."""
    import numpy as np
    from PIL import Image
    from plates import layout
    cells = layout.pitch_cells(0.1, 0.9, len(text))
    pools = fonts.available("train")
    plate = Image.new("RGB", (width, 100))
    line = layout.Line(text, (0.1, 0.2, 0.9, 0.8), (255, 255, 255), cells=cells, squared=squared)
    layout._draw_cells(plate, line, {s: pools[s][0] for s in fonts.SCRIPTS} | {"pools": pools} | extra)
    return np.asarray(plate)[..., 0], cells


def test_squared_characters_are_rounded_rectangles_only_where_asked():
    import numpy as np
    from plates import layout
    ring = np.asarray(layout.squared_glyph(40, 80, 6, 0.3)) > 127
    assert ring[40, :3].all() and ring[40, -3:].all() and ring[:3, 20].all()  # sides and top
    assert not ring[10:70, 8:32].any() and not ring[0, 0] and not ring[-1, -1]  # hollow, round corners
    (plain, cells), (squared, _) = cell_line("DO0", squared="O0"), cell_line("DO0", squared="O0", square=0.3)
    d_cell = slice(0, int(cells[0][1] * 300) + 2)
    assert np.array_equal(plain[:, d_cell], squared[:, d_cell])  # D keeps the face's glyph
    assert not np.array_equal(plain, squared)
    # A squared O fills its box's corners more than the face's round O does.
    o0, o1 = int(cells[1][0] * 300), int(cells[1][1] * 300)
    cols = np.nonzero(squared[:, o0:o1].max(0) > 127)[0]
    corner = squared[20:30, o0 + cols.min():o0 + cols.min() + 6]
    assert corner.max() > 127


def test_squared_d_differs_from_the_squared_o_by_its_left_corners_only_where_asked():
    import numpy as np
    from plates import layout
    for radius in (layout.SQUARE_RADIUS[0], 0.4):  # the tightest corners drawn keep the cue
        o = np.asarray(layout.squared_glyph(40, 80, 6, radius)) > 127
        d = np.asarray(layout.squared_glyph(40, 80, 6, radius, square_left=True)) > 127
        assert d[0, 0] and d[-1, 0] and not o[0, 0] and not o[-1, 0]  # square left corners
        assert d[:, :3].all() and not d[10:70, 8:32].any()             # a full stem, hollow
        assert np.array_equal(o[:, 20:], d[:, 20:])                    # the same right half
    # In a line that squares O, a D is squared only when asked; elsewhere it keeps the face's.
    (plain, cells), (asked, _) = cell_line("DO", squared="O0", square=0.4), \
        cell_line("DO", squared="O0", square=0.4, square_d=True)
    d_cell = slice(0, int(cells[0][1] * 300) + 2)
    assert not np.array_equal(plain[:, d_cell], asked[:, d_cell])
    assert np.array_equal(plain[:, d_cell.stop:], asked[:, d_cell.stop:])
    assert np.array_equal(cell_line("DO", square=0.4, square_d=True)[0], cell_line("DO", square=0.4)[0])
    # Off by default and without a random draw: the same seed draws the same plate as before.
    first, second = random.Random(9), random.Random(9)
    assert (render_plate(first, "southamericabr", split="train", square_share=1.0).image.tobytes()
            == render_plate(second, "southamericabr", split="train", square_share=1.0,
                            square_d_share=0.0).image.tobytes())


def test_high_m_meets_at_the_asked_depth_and_replaces_only_m():
    import numpy as np
    from plates import layout
    for depth in layout.HIGH_M_DEPTH:
        m = np.asarray(layout.high_m_glyph(40, 80, 6, depth)) > 127
        assert m[:, :3].all() and m[:, -3:].all()            # two full-height stems
        middle = np.nonzero(m[:, 18:22].any(1))[0]
        assert abs(middle.max() / 79 - depth) < 0.08                # the middle strokes meet there
        assert m[:8, 6:10].any() and m[:8, 30:34].any()             # ... coming from the stems' tops
        assert not m[int(depth * 79) + 8:, 8:32].any()       # open below the meeting point
    (plain, cells), (high, _) = cell_line("HMN"), cell_line("HMN", high_m=0.4)
    m0, m1 = int(cells[1][0] * 300), int(cells[1][1] * 300) + 1
    assert np.array_equal(np.delete(plain, np.s_[m0:m1], 1), np.delete(high, np.s_[m0:m1], 1))
    assert not np.array_equal(plain, high)
    # Off by default and without a random draw: the same seed draws the same plate as before.
    first, second = random.Random(4), random.Random(4)
    assert (render_plate(first, "china", split="train").image.tobytes()
            == render_plate(second, "china", split="train", high_m_share=0.0).image.tobytes())


def test_marked_share_draws_marked_letters_and_codes_only_inside_the_call():
    from plates import patterns
    from plates.charsets import LATIN_EXTRA
    rng = random.Random(6)
    for region in ("eude", "euhr", "eurs"):
        texts = [render_plate(rng, region, marked_share=1.0).text for _ in range(6)]
        assert all(set(t[:3]) & set(LATIN_EXTRA) for t in texts), texts  # every district code marked
    assert patterns.marked_share.get() == 0.0
    assert patterns.pick(random.Random(1), "ABCČŠ", "") in "ABCČŠ"
    with_marks = [patterns.pick(rng, "ABCDEFGHČŠ", "") for _ in range(200)]
    token = patterns.marked_share.set(0.5)
    try:
        boosted = [patterns.pick(rng, "ABCDEFGHČŠ", "") for _ in range(200)]
        assert patterns.pick(rng, "ABC", "") in "ABC"  # pools without marks are untouched
    finally:
        patterns.marked_share.reset(token)
    share = lambda picks: sum(c in LATIN_EXTRA for c in picks) / len(picks)
    assert share(with_marks) < 0.35 < share(boosted)


def test_g_and_6_share_one_shape_and_differ_only_by_the_bar():
    import numpy as np
    from plates import layout
    shape = {"radius": 0.3, "opening": 0.2, "bar": 0.5, "reach": 0.4}
    g, six = (np.asarray(layout.g6_glyph(ch, 40, 80, 6, shape)) > 127 for ch in "G6")
    for glyph in (g, six):
        assert glyph[15:65, :3].all() and glyph[-3:, 12:28].all() and glyph[:3, 12:28].all()  # left, bottom, top
        assert not glyph[20:34, -4:].any() and glyph[45:65, -3:].all()  # open above the bar, closed below
        assert glyph[40, 26:37].all()                                   # the bar from the right
    assert six[40, 3:26].all() and not g[40, 8:22].any()              # only a 6's bar meets the left stem
    (plain, cells), (alike, _) = cell_line("HG6N", 400), cell_line("HG6N", 400, g6=shape)
    g0, g1 = int(cells[1][0] * 400), int(cells[2][1] * 400) + 1
    assert np.array_equal(np.delete(plain, np.s_[g0:g1], 1), np.delete(alike, np.s_[g0:g1], 1))
    assert not np.array_equal(plain[:, g0:g1], alike[:, g0:g1])
    # Off by default and without a random draw; held-out plates never change.
    first, second = random.Random(4), random.Random(4)
    assert (render_plate(first, "china", split="train").image.tobytes()
            == render_plate(second, "china", split="train", g6_share=0.0).image.tobytes())
    assert (render_plate(random.Random(5), "china", split="heldout", g6_share=1.0).image.tobytes()
            == render_plate(random.Random(5), "china", split="heldout").image.tobytes())


def test_more_faces_widen_the_training_script_pools_only():
    from plates import charsets
    heldout = {f.path for pool in fonts.POOLS["heldout"].values() for f in pool}
    assert not heldout & {f.path for pool in fonts.MORE_FACES.values() for f in pool}
    plain, more = fonts.available("train"), fonts.available("train", more_faces=True)
    assert more["latin"] == plain["latin"]
    for script in ("hangul", "han", "kana"):
        assert more[script][: len(plain[script])] == plain[script] and len(more[script]) > len(plain[script])
    with pytest.raises(ValueError, match="training"):
        fonts.available("heldout", more_faces=True)
    # Each face draws every character its script's plates ask of it (Japanese plates draw
    # their place names in the kana face), instead of handing some to the pool's first face.
    wanted = {"hangul": charsets.HANGUL_SYLLABLES + "".join(charsets.KOREAN_REGIONS),
              "kana": charsets.JAPAN_KANA + "".join(charsets.JAPAN_PLACES),
              "han": charsets.CHINA_PROVINCES + charsets.CHINA_SPECIALS}
    for script, text in wanted.items():
        assert all(fonts.has_glyphs(f, text) for f in more[script] if f in fonts.MORE_FACES[script])
    # Asked for, they change some Korean plates but not their text.
    changed = 0
    for seed in range(6):
        plate, wider = render_plate(random.Random(seed), "korea"), render_plate(random.Random(seed), "korea",
                                                                                more_faces=True)
        assert plate.text == wider.text
        changed += plate.image.tobytes() != wider.image.tobytes()
    assert changed


def test_glyph_jitter_changes_script_letterforms_in_place_and_nothing_else():
    import numpy as np
    from plates import layout
    mask = np.zeros((120, 120), np.uint8)
    mask[20:100, 40:50] = 255                     # an upright stem and a bar, 10 px strokes
    mask[55:65, 40:90] = 255
    ys, xs = np.nonzero(mask)
    area, centre = len(xs), (xs.mean(), ys.mean())
    bars, leans = [], []
    for seed in range(40):
        out = layout.jitter_glyph(mask, np.random.default_rng(seed))
        assert np.array_equal(out, layout.jitter_glyph(mask, np.random.default_rng(seed)))
        oy, ox = np.nonzero(out > 127)
        assert abs(ox.mean() - centre[0]) < 6 and abs(oy.mean() - centre[1]) < 4  # stays in place
        bars.append((out[:, 72:79] > 127).sum() / 7)  # the bar's height, 10 px drawn
        stem = out[20:100, 30:60] > 127           # the stem's lean: bottom minus top ink column
        cols = [np.nonzero(r)[0].mean() for r in (stem[5], stem[-5]) if r.any()]
        leans.append(cols[1] - cols[0] if len(cols) == 2 else 0.0)
    assert 0.6 * area < len(ox) < 1.6 * area
    assert 7 < min(bars) < 9 and 11 < max(bars) < 13  # strokes thinned and thickened by a pixel
    assert min(leans) < -8 and max(leans) > 8     # sheared both ways, beyond what the turn leans
    # In a line, only Hangul, kana and Han characters change; Latin cells stay as they were.
    (plain, cells), (jittered, _) = cell_line("12가34", 400), cell_line("12가34", 400, jitter=np.random.default_rng(3))
    k0, k1 = int(cells[2][0] * 400) - 2, int(cells[2][1] * 400) + 3
    assert np.array_equal(np.delete(plain, np.s_[k0:k1], 1), np.delete(jittered, np.s_[k0:k1], 1))
    assert not np.array_equal(plain[:, k0:k1], jittered[:, k0:k1])
    # Asked for, plates without script characters and held-out plates spend no draw and stay
    # the same; Korean training plates change, but not their text.
    for region, split in (("eude", "train"), ("korea", "heldout")):
        assert (render_plate(random.Random(5), region, split=split, glyph_share=1.0).image.tobytes()
                == render_plate(random.Random(5), region, split=split).image.tobytes())
    plate, jittered = (render_plate(random.Random(5), "korea", glyph_share=s) for s in (0.0, 1.0))
    assert plate.text == jittered.text and plate.image.tobytes() != jittered.image.tobytes()


def assert_han_cell_option_only_where_asked(option):
    """Asked for, an option for Han characters in cells changes no plate without them (Latin
    ones, held-out ones) and spends no draw there; some Chinese training plates change, never
    their text."""
    for region, split in (("eude", "train"), ("china", "heldout")):
        assert (render_plate(random.Random(5), region, split=split, **{option: 1.0}).image.tobytes()
                == render_plate(random.Random(5), region, split=split).image.tobytes())
    changed = 0
    for seed in range(6):
        plate, drawn = (render_plate(random.Random(seed), "china", **{option: s}) for s in (0.0, 1.0))
        assert plate.text == drawn.text
        changed += plate.image.tobytes() != drawn.image.tobytes()
    assert changed >= 2


def test_balanced_narrowing_evens_han_strokes_keeps_them_apart_and_only_where_asked():
    import numpy as np
    from plates import layout
    grid = np.zeros((96, 96), np.uint8)              # four uprights and three bars, 8 px strokes
    for x in (10, 30, 50, 70):
        grid[8:88, x:x + 8] = 255
    for y in (8, 44, 80):
        grid[y:y + 8, 10:78] = 255

    def strokes(out):  # uprights' width and count across row 26; bars' width and count down column 11 of 43 (between uprights)
        row, col = layout._row_runs(out[26:27])[0], layout._row_runs(np.ascontiguousarray(out[:, 11:12].T))[0]
        return np.median(row), len(row), np.median(col), len(col)

    plain = layout.balanced_narrow(grid, 43, 0.0)
    up0, n0, bar0, m0 = strokes(plain)
    up1, n1, bar1, m1 = strokes(layout.balanced_narrow(grid, 43, 1.0))
    assert plain.shape == (96, 43) and (n0, m0) == (n1, m1) == (4, 3)  # no stroke merged or lost
    assert up0 <= 4 and bar0 == 8                    # the plain squeeze: thin uprights, bars as drawn
    assert up1 >= 5 and 5 <= bar1 < 8                # balanced: uprights thicker, bars thinner
    # In a line only the Han cell changes.
    (plain_line, cells), (balanced, _) = cell_line("皖A12", 200), cell_line("皖A12", 200, balance=1.0)
    k = int(cells[0][1] * 200) + 2
    assert np.array_equal(plain_line[:, k:], balanced[:, k:]) and not np.array_equal(plain_line[:, :k], balanced[:, :k])
    assert_han_cell_option_only_where_asked("balance_share")


def test_plate_han_face_is_set_upright_and_drawn_only_where_asked(monkeypatch):
    import numpy as np
    from PIL import Image, ImageDraw
    from plates import layout

    def lean(mask):  # x shift of the ink per row, from the top quarter's centre to the bottom's
        a = np.asarray(mask, np.float64)
        rows = np.nonzero(a.sum(1))[0]
        q = (rows[-1] - rows[0]) // 4
        cx = [(a[r0:r0 + q] * np.arange(a.shape[1])).sum() / a[r0:r0 + q].sum() for r0 in (rows[0], rows[-1] - q)]
        return (cx[0] - cx[1]) / (rows[-1] - rows[0] - q)

    slanted = Image.new("L", (80, 100))             # a 10 px stem leaning right at the face's slant
    ImageDraw.Draw(slanted).polygon([(30, 99), (40, 99), (40 + 10.5, 0), (30 + 10.5, 0)], fill=255)
    upright = layout.unslant(slanted, fonts.PLATE_HAN_SLANT)
    assert lean(slanted) > 0.09 and abs(lean(upright)) < 0.01 and upright.height == slanted.height
    assert 9 <= (np.asarray(upright)[50] > 127).sum() <= 11  # the stroke keeps its width
    if not __import__("os").path.exists(fonts.PLATE_HAN.path):
        pytest.skip(f"{fonts.PLATE_HAN.path} missing")
    # The face itself leans by the slant that layout takes out.
    ink, _, _ = layout._ink(fonts.load(fonts.PLATE_HAN, 96), "丨", 0, "han")
    assert abs(lean(ink) - fonts.PLATE_HAN_SLANT) < 0.02 and abs(lean(layout.unslant(ink, fonts.PLATE_HAN_SLANT))) < 0.02
    assert_han_cell_option_only_where_asked("plate_han_share")
    # Without the face's package the option says what to install instead of drawing another face.
    monkeypatch.setattr(fonts, "PLATE_HAN", fonts.FontSpec("/nonexistent/face.ttf"))
    with pytest.raises(RuntimeError, match="setup.sh --training"):
        for seed in range(20):
            render_plate(random.Random(seed), "china", plate_han_share=1.0)


@pytest.mark.parametrize("text, rows", [
    ("M AB 123", ("M AB", "123")), ("KÖT E891E", ("KÖT", "E891E")), ("AB-123-CD", ("AB", "123-CD")),
    ("W 932 XY", ("W 932", "XY")), ("63740", ("63", "740")), ("AR7", None),
])
def test_a_one_row_text_splits_into_two_rows_at_the_separator_nearest_its_middle(text, rows):
    from plates.real_look import _split_rows
    assert _split_rows(text) == rows


@pytest.mark.parametrize("region, kinds", [
    ("eude", {"two rows", "emblem"}), ("euat", {"two rows", "emblem"}), ("eufr", {"two rows", "emblem"}),
    ("northamericaus", {"art"}), ("ukuk", set())])
def test_dressing_changes_the_picture_never_the_text(region, kinds):
    """Emblems, two rows and pictures are not read: the plate text stays as drawn, and an
    emblem mark in a line always comes with the emblem to draw there."""
    from plates import real_look
    from plates.render import FORMATS
    rng = random.Random(11)
    seen = set()
    for _ in range(20):
        layout = rng.choice(FORMATS[region])[1](rng)
        want = layout.plate_text()
        real_look.dress(rng, layout, region)
        assert layout.plate_text() == want
        reading = [line for line in layout.lines if line.reads]
        if len(reading) == 2:
            seen.add("two rows")
        for line in reading:
            if real_look.EMBLEM in line.text:
                seen.add("emblem")
                assert line.emblem_seed is not None
        if layout.art_seed is not None:
            seen.add("art")
    assert seen == kinds


@pytest.mark.parametrize("two_row_share, lines", [(None, {1, 2}), (0.0, {1}), (1.0, {2})])
def test_two_row_plates_are_drawn_with_two_lines_in_the_asked_share(two_row_share, lines):
    """Austrian plates always split at their separator, so the share alone decides."""
    rng = random.Random(5)
    share = {} if two_row_share is None else {"two_row_share": two_row_share}
    samples = [render_plate(rng, "euat", real_look_share=1.0, **share) for _ in range(30)]
    assert {s.lines for s in samples} == lines


def test_an_emblem_stays_inside_its_gap():
    from PIL import Image
    from plates.ornaments import draw_emblem
    for seed in range(40):
        plate = Image.new("RGB", (300, 100), (238, 238, 232))
        draw_emblem(plate, (120, 20, 160, 80), seed)
        changed = np.argwhere(np.any(np.asarray(plate) != np.array((238, 238, 232)), axis=2))
        assert len(changed), seed
        (ymin, xmin), (ymax, xmax) = changed.min(0), changed.max(0)
        assert 120 <= xmin and xmax <= 160 and 20 <= ymin and ymax <= 80, seed
