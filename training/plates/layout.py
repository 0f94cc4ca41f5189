"""Plate layouts and their drawing into a clean, tight plate image.

A layout is the plate's size and colours plus text lines placed in fractions of the plate.
Each line is split into runs of one script; separators (space, hyphen, dot) are drawn as
gaps or small marks and are not part of the plate text.
"""
import os
import random
from dataclasses import dataclass, field

import cv2
import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFilter

from . import fonts
from .charsets import SEPARATORS
from .ornaments import draw_art, draw_emblem


@dataclass
class Line:
    text: str                 # as printed, separators included
    box: tuple                # (x0, y0, x1, y1) as fractions of the plate
    color: tuple = (20, 20, 20)
    reads: bool = True        # False for decorations such as a state name
    scales: dict = field(default_factory=dict)  # script -> relative height (e.g. kana smaller)
    align: str = "center"
    # Fixed-pitch plates: one (x0, x1) plate fraction per character (separators excluded).
    # Training draws most such plates with every character in its own cell (draw_layout).
    cells: tuple | None = None
    # Glyphs that the plate's face draws narrower than its cell: character -> share of the
    # width they would otherwise take (e.g. the round, narrow O of Mercosur plates).
    narrow: dict = field(default_factory=dict)
    # Characters that the plate's face draws as rounded rectangles (the squared O and 0 of the
    # older grey Brazilian plates); cell-lettered training plates may draw them so.
    squared: str = ""
    # The emblem drawn where the text holds real_look.EMBLEM (a coat of arms or stickers).
    emblem_seed: int | None = None


def pitch_cells(x0, x1, n, gap=0.2, split_after=None, split_gap=1.0):
    """n equal character cells between plate fractions x0 and x1, `gap` cell widths apart;
    after cell `split_after` the gap is `split_gap` cell widths (where a hyphen or dot sits)."""
    gaps = [split_gap if i == split_after else gap for i in range(n - 1)]
    width = (x1 - x0) / (n + sum(gaps))
    cells, x = [], x0
    for i in range(n):
        cells.append((x, x + width))
        x += width * (1 + (gaps[i] if i < n - 1 else 0))
    return tuple(cells)


@dataclass
class Layout:
    width: int
    height: int
    background: tuple
    lines: list
    border: tuple | None = (30, 30, 30)
    band: dict | None = None  # {"side": "left"|"top"|"right", "frac", "color", "text", "text_color"}
    bands: list = field(default_factory=list)
    gradient: float = 0.0      # strength of a vertical background gradient
    screws: bool = True
    japanese: bool = False     # draw kanji with the Japanese fonts of the kana pool
    # Digits that may be drawn like letters (1 as I, 0 as O, 8 as B, as on many worn or low
    # plates) because the format fixes where digits stand, so the position still tells.
    plain_digits: str = ""
    # A picture behind the lettering (ornaments.draw_art), as on many North American plates.
    art_seed: int | None = None

    def plate_text(self) -> str:
        parts = []
        for line in self.lines:
            if line.reads:
                parts.append("".join(c for c in line.text if c not in SEPARATORS))
        return "".join(parts)


def _runs(text):
    """Split printed text into (kind, content) runs: ("sep", char) or ("text", chars, script)."""
    runs = []
    for ch in text:
        if ch in SEPARATORS:
            runs.append(("sep", ch, None))
            continue
        script = fonts.script_of(ch)
        if runs and runs[-1][0] == "text" and runs[-1][2] == script:
            runs[-1] = ("text", runs[-1][1] + ch, script)
        else:
            runs.append(("text", ch, script))
    return runs


# Share of training plates drawn with a narrow DIN-like face: most real plates use one.
CONDENSED_SHARE = 0.4

# Share of training plates with fixed-pitch lettering drawn in their character cells.
CELL_SHARE = 0.7

# Share of fixed-pitch training plates whose Han characters come from the heavy faces.
HEAVY_HAN_SHARE = 0.6

# Share of training plates with plain_digits whose digits are drawn like letters: the reader
# must then tell them apart by position, as on plates whose face draws them alike.
PLAIN_DIGIT_SHARE = 0.15
_LETTER_LIKE = {"1": "I", "0": "O", "8": "B"}

# Corner radius of squared glyphs (draw_layout's square_share), as a share of their width:
# from tight corners, where only the corners of the left side tell an O from a D, to a stadium.
SQUARE_RADIUS = (0.1, 0.5)

# How far down the middle of an M reaches on cell-lettered training plates that draw it so
# (draw_layout's high_m_share), as a share of the glyph height. The Debian faces all reach
# 0.73-1.0; some plate faces stop near the middle, where the M looks like an H when small.
HIGH_M_DEPTH = (0.35, 0.7)

# G and 6 drawn alike from one rounded rectangle (draw_layout's g6_share), as geometric plate
# faces build them, so that only the bar tells them apart: corner radius (share of the width),
# where the opening on the right begins and where the bar sits (shares of the height), and how
# far G's bar reaches in from the right (share of the width; a 6's bar meets the left stem).
G6_SHAPE = {"radius": (0.25, 0.5), "opening": (0.15, 0.3), "bar": (0.42, 0.55), "reach": (0.3, 0.65)}

# Largest strength of the bent lettering (draw_layout's warp_share), in line heights.
WARP_MAX = 0.04

# Han characters narrowed into their cells with balanced strokes (draw_layout's
# balance_share): a square face squeezed across thins its upright strokes and keeps its
# horizontal ones, while a face designed for the narrow cell draws both about alike. The draw
# is how far the strokes move from squeezed (0) to fully balanced (1) for the plate.
HAN_BALANCE = (0.4, 1.0)


def unslant(ink: Image.Image, slant: float) -> Image.Image:
    """An oblique glyph's ink set upright by shearing its rows back about its middle row; rows
    stay where they were, so the glyph's vertical placement holds."""
    pad = int(np.ceil(abs(slant) * ink.height / 2)) + 1
    wide = Image.new("L", (ink.width + 2 * pad, ink.height), 0)
    wide.paste(ink, (pad, 0))
    # Output pixel (x, y) takes the input at x + slant * (middle - y): the top rows move left.
    upright = wide.transform(wide.size, Image.AFFINE, (1, -slant, slant * ink.height / 2, 0, 1, 0),
                             resample=Image.BICUBIC)
    box = upright.getbbox()
    return upright.crop((box[0], 0, box[2], ink.height)) if box else ink


def warp_glyphs(mask: Image.Image, seed: int, amount: float, line_h: float) -> Image.Image:
    """The glyph mask bent by a smooth random field: control points half a line
    height apart, each moved by a normal draw of `amount` line heights (cut at 2.5 sigma), so
    strokes curve, lean and change proportion while each character keeps its structure."""
    w, h = mask.size
    g = np.random.default_rng(seed)
    step = max(3.0, line_h / 2)
    gw, gh = int(w / step) + 2, int(h / step) + 2
    field = np.clip(g.normal(0, amount * line_h, (2, gh, gw)), -2.5 * amount * line_h, 2.5 * amount * line_h)
    dx, dy = (cv2.resize(f.astype(np.float32), (w, h), interpolation=cv2.INTER_CUBIC) for f in field)
    xs, ys = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    bent = cv2.remap(np.asarray(mask), xs + dx, ys + dy, cv2.INTER_LINEAR, borderValue=0)
    return Image.fromarray(bent)

# Letterform changes per character (draw_layout's glyph_share), each drawn anew for every
# character: shear (x shift per unit of height), width factor, turn in degrees, and the stroke
# change as a radius in pixels at the 96-px drawing size (negative thins). Thinning and
# thickening stay at one pixel: Han characters' counters at 96 px are 4-6 px wide.
GLYPH_JITTER = {"shear": 0.18, "aspect": (0.82, 1.18), "turn": 4.0, "stroke": (-1, 1)}
# Scripts whose characters get those changes: their errors on unseen faces are the largest.
GLYPH_JITTER_SCRIPTS = ("hangul", "han", "kana")


def jitter_glyph(mask: np.ndarray, g: np.random.Generator) -> np.ndarray:
    """One character's uint8 mask as a face training has not seen: sheared, stretched or
    narrowed across, turned slightly about the centre of its ink, strokes thinned or thickened
    (GLYPH_JITTER), on a canvas of the same size."""
    ys, xs = np.nonzero(mask)
    if not len(xs):
        return mask
    cx, cy = (xs.min() + xs.max()) / 2, (ys.min() + ys.max()) / 2
    shear = g.uniform(-GLYPH_JITTER["shear"], GLYPH_JITTER["shear"])
    aspect = g.uniform(*GLYPH_JITTER["aspect"])
    turn = np.radians(g.uniform(-GLYPH_JITTER["turn"], GLYPH_JITTER["turn"]))
    c, s = np.cos(turn), np.sin(turn)
    a = np.array([[aspect, shear], [0.0, 1.0]]) @ np.array([[c, -s], [s, c]])
    m = np.hstack([a, (np.array([cx, cy]) - a @ np.array([cx, cy]))[:, None]]).astype(np.float32)
    out = cv2.warpAffine(mask, m, (mask.shape[1], mask.shape[0]), flags=cv2.INTER_LINEAR, borderValue=0)
    radius = int(g.integers(GLYPH_JITTER["stroke"][0], GLYPH_JITTER["stroke"][1] + 1))
    if radius:
        kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * abs(radius) + 1,) * 2)
        out = cv2.dilate(out, kernel) if radius > 0 else cv2.erode(out, kernel)
    return out


_REFERENCE = {"latin": "H", "hangul": "가", "han": "国", "kana": "あ"}


def _row_runs(mask: np.ndarray):
    """Lengths of the ink runs along the rows of a glyph mask and of the gaps between them."""
    runs, gaps = [], []
    for row in mask > 127:
        edges = np.diff(np.concatenate(([0], row.astype(np.int8), [0])))
        starts, ends = np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]
        runs.extend(ends - starts)
        gaps.extend(starts[1:] - ends[:-1])
    return runs, gaps


def balanced_narrow(mask: np.ndarray, width: int, balance: float) -> np.ndarray:
    """A glyph mask squeezed across to `width` pixels (its height kept), with its upright
    strokes thickened and its horizontal ones thinned towards a common width: `balance` 0
    leaves the plain squeeze (upright strokes narrowed by the squeeze, horizontal ones as
    drawn), 1 makes both the face's stroke width times the square root of the squeeze. The
    narrow gaps between upright strokes keep at least a pixel open, and horizontal strokes
    two thirds of their width."""
    h, w = mask.shape
    squeeze = width / w
    narrow = cv2.resize(mask, (width, h), interpolation=cv2.INTER_AREA)
    runs, _ = _row_runs(mask)
    if squeeze >= 1 or not runs or balance <= 0:
        return narrow
    stroke = float(np.median(runs))  # upright strokes cut across by the rows
    target = stroke * np.sqrt(squeeze)
    grow = int(round(balance * (target - stroke * squeeze)))
    # Horizontal strokes of dense characters are thinner than the upright ones: thin them by
    # a third of their own width at most, so none disappears.
    across, _ = _row_runs(np.ascontiguousarray(mask.T))
    thin = min(int(round(balance * (stroke - target))), int(np.median(across) / 3))
    _, gaps = _row_runs(narrow)
    if gaps:
        grow = min(grow, int(np.percentile(gaps, 10)) - 1)
    if grow > 0:
        narrow = cv2.dilate(narrow, np.ones((1, grow + 1), np.uint8))
    if thin > 0:
        narrow = cv2.erode(narrow, np.ones((thin + 1, 1), np.uint8))
    return narrow


def _ink(font, text, spacing, script, jitter=None):
    """Ink of a text run and the (top, bottom) rows of the script's reference glyph in it.

    Scaling uses the reference height, so accents and descenders stick out of the line
    instead of shrinking the letters. With `jitter` (a numpy Generator) each character of the
    GLYPH_JITTER_SCRIPTS is drawn with its own letterform changes (jitter_glyph).
    """
    size = font.size
    width = sum(int(font.getlength(c)) + spacing for c in text) + size
    canvas = Image.new("L", (max(width, 1), int(size * 2)), 0)
    draw = ImageDraw.Draw(canvas)
    x, y = size // 4, size // 2
    jitter = jitter if script in GLYPH_JITTER_SCRIPTS else None
    for c in text:
        if jitter is None:
            draw.text((x, y), c, font=font, fill=255)
        else:
            glyph = Image.new("L", (int(font.getlength(c)) + size, canvas.height), 0)
            ImageDraw.Draw(glyph).text((size // 4, y), c, font=font, fill=255)
            glyph = Image.fromarray(jitter_glyph(np.asarray(glyph), jitter))
            box = (x - size // 4, 0, x - size // 4 + glyph.width, canvas.height)
            canvas.paste(ImageChops.lighter(canvas.crop(box), glyph), box)
        x += int(font.getlength(c)) + spacing
    bbox = canvas.getbbox()
    if not bbox:
        return None, 0, 0
    ref_canvas = Image.new("L", (size * 2, size * 2), 0)
    ImageDraw.Draw(ref_canvas).text((0, y), _REFERENCE[script], font=font, fill=255)
    ref = ref_canvas.getbbox() or (0, y, 0, y + size)
    ref_top, ref_bottom = ref[1], ref[3]
    top, bottom = min(bbox[1], ref_top), max(bbox[3], ref_bottom)
    ink = canvas.crop((bbox[0], top, bbox[2], bottom))
    return ink, ref_top - top, ref_bottom - ref_top


def _draw_line(plate, line, font_choice, rng, px_h):
    x0, y0, x1, y1 = line.box
    W, H = plate.size
    box_w, box_h = (x1 - x0) * W, (y1 - y0) * H
    render_size = 96
    pieces = []  # (image or None, width in units of line height, height fraction)
    for kind, content, script in _runs(line.text):
        if kind == "sep":
            pieces.append((content, {" ": 0.35, "-": 0.45, "·": 0.3, "・": 0.3, ".": 0.3,
                                     "◆": 0.85}[content], 0))
            continue
        content = content.translate(font_choice.get("glyphs", {}))
        spec = fonts.font_for(font_choice["pools"][script], font_choice[script], content)
        font = fonts.load(spec, render_size)
        spacing = int(render_size * font_choice["spacing"])
        ink, above, ref_h = _ink(font, content, spacing, script, font_choice.get("jitter"))
        if ink is None or ref_h <= 0:
            continue
        rel = line.scales.get(script, 1.0)
        if pieces and not isinstance(pieces[-1][0], str):
            pieces.append((" ", 0.08, 0))  # runs of different scripts never touch
        pieces.append(((ink, above, ref_h), ink.width / ref_h * rel, rel))
    total = sum(p[1] for p in pieces)
    if total <= 0:
        return
    # Height of the tallest run in pixels, shrunk so the line fits its box.
    h_px = box_h
    squeeze = font_choice["squeeze"]
    w_needed = total * h_px * squeeze
    if w_needed > box_w:
        squeeze *= box_w / w_needed
        w_needed = box_w
    if line.align == "left":
        x = x0 * W
    else:
        x = x0 * W + (box_w - w_needed) / 2
    mask = Image.new("L", plate.size, 0)
    draw = ImageDraw.Draw(mask)
    for piece, units, rel in pieces:
        w = units * h_px * squeeze
        if isinstance(piece, str):
            cy = y0 * H + box_h / 2
            if piece == "-":
                t = max(1, h_px * 0.09)
                draw.rectangle([x + w * 0.2, cy - t / 2, x + w * 0.8, cy + t / 2], fill=255)
            elif piece in "·・":
                r = max(1, h_px * 0.06)
                draw.ellipse([x + w / 2 - r, cy - r, x + w / 2 + r, cy + r], fill=255)
            elif piece == ".":
                r = max(1, h_px * 0.05)
                draw.ellipse([x + w / 2 - r, y1 * H - 2 * r, x + w / 2 + r, y1 * H], fill=255)
            elif piece == "◆":
                draw_emblem(plate, (x, y0 * H, x + w, y1 * H), line.emblem_seed or 0)
            x += w
            continue
        ink, above, ref_h = piece
        f = h_px * rel / ref_h
        pw = max(1, int(round(w)))
        glyphs = ink.resize((pw, max(1, int(round(ink.height * f)))), Image.LANCZOS)
        ref_top = y0 * H + (box_h - h_px * rel) / 2 if rel < 1 else y0 * H
        mask.paste(glyphs, (int(round(x)), int(round(ref_top - above * f))), glyphs)
        x += w
    _ink_onto_plate(plate, mask, line, font_choice)


def _draw_cells(plate, line, font_choice):
    """Each character stretched to the line's height inside its own cell: as wide as the cell
    at most, so wide glyphs (Han characters, W) become narrow while a "1" keeps its shape."""
    x0, y0, x1, y1 = line.box
    W, H = plate.size
    box_h = (y1 - y0) * H
    mask = Image.new("L", plate.size, 0)
    draw = ImageDraw.Draw(mask)
    chars = [c for c in line.text if c not in SEPARATORS]
    for ch, (c0, c1) in zip(chars, line.cells):
        ch = ch.translate(font_choice.get("glyphs", {}))
        script = fonts.script_of(ch)
        spec = fonts.font_for(font_choice["pools"][script], font_choice[script], ch)
        ink, above, ref_h = _ink(fonts.load(spec, 96), ch, 0, script, font_choice.get("jitter"))
        if ink is None or ref_h <= 0:
            continue
        f = box_h / ref_h
        cell_w = (c1 - c0) * W
        w = max(1, int(round(min(cell_w, ink.width * f) * line.narrow.get(ch, 1.0))))
        square_d = ch == "D" and "O" in line.squared and font_choice.get("square_d")
        if (ch in line.squared or square_d) and font_choice.get("square"):
            # As wide as the face's own glyph, as tall as the line, strokes as thick as its I.
            stroke = min(max(_stem_width(fonts.load(spec, 96), f), 0.08 * box_h), 0.2 * box_h)
            glyph = squared_glyph(w, max(1, int(round(box_h))), stroke, font_choice["square"],
                                  square_left=bool(square_d))
            mask.paste(glyph, (int(round(c0 * W + (cell_w - w) / 2)), int(round(y0 * H))), glyph)
            continue
        if ch == "M" and font_choice.get("high_m"):
            # Four strokes side by side must leave counters open in a narrow cell.
            stroke = min(max(_stem_width(fonts.load(spec, 96), f), 0.08 * box_h), 0.2 * box_h, 0.17 * w)
            glyph = high_m_glyph(w, max(1, int(round(box_h))), stroke, font_choice["high_m"])
            mask.paste(glyph, (int(round(c0 * W + (cell_w - w) / 2)), int(round(y0 * H))), glyph)
            continue
        if ch in "G6" and font_choice.get("g6"):
            stroke = min(max(_stem_width(fonts.load(spec, 96), f), 0.08 * box_h), 0.2 * box_h, 0.2 * w)
            glyph = g6_glyph(ch, w, max(1, int(round(box_h))), stroke, font_choice["g6"])
            mask.paste(glyph, (int(round(c0 * W + (cell_w - w) / 2)), int(round(y0 * H))), glyph)
            continue
        if spec == fonts.PLATE_HAN:
            ink = unslant(ink, fonts.PLATE_HAN_SLANT)
            w = max(1, int(round(min(cell_w, ink.width * f) * line.narrow.get(ch, 1.0))))
        balance = font_choice.get("balance")
        if balance and script == "han" and w < ink.width * f:
            # Squeezed at the drawing size, where strokes are several pixels wide.
            ink = Image.fromarray(balanced_narrow(np.asarray(ink), max(1, int(round(w / f))), balance))
        glyph = ink.resize((w, max(1, int(round(ink.height * f)))), Image.LANCZOS)
        mask.paste(glyph, (int(round(c0 * W + (cell_w - w) / 2)), int(round(y0 * H - above * f))), glyph)
    # A separator dot or hyphen sits in the middle of the gap after the character before it.
    n = 0
    for ch in line.text:
        if ch not in SEPARATORS:
            n += 1
        elif 0 < n < len(line.cells) and ch in "·・":
            cx, cy, r = (line.cells[n - 1][1] + line.cells[n][0]) / 2 * W, y0 * H + box_h / 2, max(1, box_h * 0.06)
            draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=255)
        elif 0 < n < len(line.cells) and ch == "-":
            a, b = line.cells[n - 1][1] * W, line.cells[n][0] * W
            cy, t = y0 * H + box_h / 2, max(1, box_h * 0.045)
            draw.rectangle([a + (b - a) * 0.2, cy - t, b - (b - a) * 0.2, cy + t], fill=255)
    _ink_onto_plate(plate, mask, line, font_choice)


def squared_glyph(width: int, height: int, stroke: float, radius: float,
                  square_left: bool = False) -> Image.Image:
    """A rounded-rectangle outline as a glyph mask: `radius` is the corner radius as a share of
    the width, `stroke` the line width in pixels (drawn 4x larger, then scaled down). With
    `square_left` the left corners stay square: the D of the same face."""
    k = 4
    big = Image.new("L", (width * k, height * k), 0)
    s = max(k, int(round(stroke * k)))
    w, h = width * k, height * k
    draw = ImageDraw.Draw(big)
    draw.rounded_rectangle([0, 0, w - 1, h - 1], radius=int(radius * w), outline=255, width=s)
    if square_left:  # the left half (where the corners' arcs lie) redrawn straight
        draw.rectangle([0, 0, w // 2, h - 1], fill=0)
        draw.rectangle([0, 0, w // 2, h - 1], outline=255, width=s)
        draw.rectangle([s, s, w // 2, h - 1 - s], fill=0)
    return big.resize((width, height), Image.LANCZOS)


def high_m_glyph(width: int, height: int, stroke: float, depth: float) -> Image.Image:
    """An M of two upright stems whose middle strokes meet `depth` of the height down, as a
    glyph mask with strokes `stroke` pixels wide (drawn 4x larger, then scaled down)."""
    k = 4
    big = Image.new("L", (width * k, height * k), 0)
    s = max(k, int(round(stroke * k)))
    left, right, bottom = s / 2, width * k - 1 - s / 2, height * k - 1
    draw = ImageDraw.Draw(big)
    draw.line([(left, 0), (left, bottom)], fill=255, width=s)
    draw.line([(right, 0), (right, bottom)], fill=255, width=s)
    draw.line([(left, s / 2), (width * k / 2, depth * bottom), (right, s / 2)], fill=255, width=s, joint="curve")
    return big.resize((width, height), Image.LANCZOS)


def g6_glyph(ch: str, width: int, height: int, stroke: float, shape: dict) -> Image.Image:
    """A G or a 6 as a glyph mask: a rounded-rectangle outline (G6_SHAPE) open on the right
    from `opening` down to the bar; G's bar reaches `reach` of the width in from the right, a
    6's meets the left stem and closes the bowl. Strokes `stroke` pixels wide (drawn 4x larger,
    then scaled down)."""
    k = 4
    w, h = width * k, height * k
    big = Image.new("L", (w, h), 0)
    s = max(k, int(round(stroke * k)))
    draw = ImageDraw.Draw(big)
    draw.rounded_rectangle([0, 0, w - 1, h - 1], radius=int(shape["radius"] * w), outline=255, width=s)
    bar = shape["bar"] * (h - 1)
    draw.rectangle([w - 1 - 1.5 * s, shape["opening"] * (h - 1), w - 1, bar - s / 2], fill=0)
    left = (1 - shape["reach"]) * (w - 1) if ch == "G" else 0
    draw.rectangle([left, bar - s / 2, w - 1, bar + s / 2], fill=255)
    return big.resize((width, height), Image.LANCZOS)


def _stem_width(font, scale):
    """Width in pixels of the face's vertical stem (its I), at `scale` pixels per font unit."""
    ink, _, _ = _ink(font, "I", 0, "latin")
    return ink.width * scale if ink is not None else 0.0


def _ink_onto_plate(plate, mask, line, font_choice):
    """Paints a line's glyph mask in its colour, with the plate's stroke weight and emboss."""
    W, H = plate.size
    x0, y0 = line.box[:2]
    warp = font_choice.get("warp")
    if warp:
        seed, amount = warp
        mask = warp_glyphs(mask, seed + int(y0 * 1000), amount, (line.box[3] - y0) * H)
    weight = font_choice.get("weight", 0)
    if weight:  # heavier or lighter strokes than the font's own
        k = 3 if H < 200 else 5
        mask = mask.filter(ImageFilter.MaxFilter(k) if weight > 0 else ImageFilter.MinFilter(k))
    emboss = font_choice.get("emboss")
    if emboss:  # raised characters: a shadow beside the ink
        dx, dy, shade = emboss
        bg = plate.getpixel((min(W - 1, int(x0 * W) + 2), min(H - 1, int(y0 * H) + 2)))
        shadow_colour = tuple(int(c * shade) for c in bg)
        plate.paste(Image.new("RGB", plate.size, shadow_colour), (int(dx * H), int(dy * H)), mask)
    plate.paste(Image.new("RGB", plate.size, line.color), (0, 0), mask)


def _eu_band(plate, band, font_choice):
    W, H = plate.size
    side, frac = band.get("side", "left"), band["frac"]
    draw = ImageDraw.Draw(plate)
    if side == "left":
        rect = (0, 0, int(W * frac), H)
    elif side == "right":
        rect = (W - int(W * frac), 0, W, H)
    else:
        rect = (0, 0, W, int(H * frac))
    draw.rectangle(rect, fill=band["color"])
    if band.get("stars"):
        cx = (rect[0] + rect[2]) / 2
        cy = rect[1] + (rect[3] - rect[1]) * 0.3
        r = (rect[2] - rect[0]) * 0.28
        for i in range(12):
            a = i * np.pi / 6
            sx, sy = cx + r * np.cos(a), cy + r * np.sin(a)
            s = max(1, r * 0.12)
            draw.ellipse([sx - s, sy - s, sx + s, sy + s], fill=(250, 210, 20))
    text = band.get("text")
    if text:
        bw, bh = rect[2] - rect[0], rect[3] - rect[1]
        if side in ("left", "right"):
            tb = (rect[0] + bw * 0.12, rect[1] + bh * 0.58, rect[2] - bw * 0.12, rect[1] + bh * 0.9)
        else:
            tb = (rect[0] + bw * 0.25, rect[1] + bh * 0.15, rect[2] - bw * 0.25, rect[3] - bh * 0.15)
        line = Line(text, (tb[0] / W, tb[1] / H, tb[2] / W, tb[3] / H),
                    band.get("text_color", (255, 255, 255)), reads=False)
        _draw_line(plate, line, font_choice, None, H)


def draw_layout(layout: Layout, rng: random.Random, split: str = "train", warp_share: float = 0.0,
                square_share: float = 0.0, high_m_share: float = 0.0, g6_share: float = 0.0,
                more_faces: bool = False, square_d_share: float = 0.0,
                glyph_share: float = 0.0, balance_share: float = 0.0,
                plate_han_share: float = 0.0) -> Image.Image:
    """The plate drawn clean and tight. On training plates `warp_share` of the plates get
    their lettering bent (warp_glyphs); of the plates lettered in cells, `square_share` of
    those with squared characters (Line.squared) draw them as rounded rectangles, and
    `square_d_share` of those draw a D beside a squared O from the same outline with square
    left corners,
    `high_m_share` of those with an M draw it with its middle high (high_m_glyph) and
    `g6_share` of those with a G or a 6 draw both alike (g6_glyph); `more_faces` draws the
    script characters from larger pools (fonts.MORE_FACES); `glyph_share` of the plates with
    Hangul, kana or Han change each such character's letterform (jitter_glyph); `balance_share`
    of the cell-lettered plates with Han narrow it with balanced strokes (balanced_narrow);
    `plate_han_share` of those draw it in the narrow-column face fonts.PLATE_HAN. At 0 (False)
    no random draw is spent on any of them, so streams that do not ask for them (validation,
    the detector's scenes) stay as they were."""
    pools = fonts.available(split, more_faces)
    font_choice = {s: rng.choice(pools[s]) for s in fonts.SCRIPTS}
    font_choice["pools"] = pools
    if split == "train" and rng.random() < CONDENSED_SHARE:
        narrow = [f for f in pools["latin"] if f in fonts.CONDENSED_LATIN]
        if narrow:
            font_choice["latin"] = rng.choice(narrow)
    if layout.japanese:
        font_choice["han"] = font_choice["kana"]
        font_choice["pools"] = {**pools, "han": pools["kana"]}
    if split == "train" and layout.plain_digits and rng.random() < PLAIN_DIGIT_SHARE:
        font_choice["glyphs"] = str.maketrans({d: _LETTER_LIKE[d] for d in layout.plain_digits})
    font_choice["spacing"] = rng.uniform(0.0, 0.12)
    font_choice["squeeze"] = rng.uniform(0.75, 1.05)
    font_choice["weight"] = rng.choice([0, 0, 0, 1, -1]) if split == "train" else 0
    if split == "train" and warp_share and rng.random() < warp_share:
        font_choice["warp"] = (rng.getrandbits(32), rng.uniform(0.01, WARP_MAX))
    if (split == "train" and glyph_share
            and any(fonts.script_of(c) in GLYPH_JITTER_SCRIPTS for l in layout.lines for c in l.text)
            and rng.random() < glyph_share):
        font_choice["jitter"] = np.random.default_rng(rng.getrandbits(32))
    if split == "train" and square_share and any(l.squared for l in layout.lines) and rng.random() < square_share:
        font_choice["square"] = rng.uniform(*SQUARE_RADIUS)
        if square_d_share and rng.random() < square_d_share:
            font_choice["square_d"] = True
    if (split == "train" and high_m_share and any(l.cells and "M" in l.text for l in layout.lines)
            and rng.random() < high_m_share):
        font_choice["high_m"] = rng.uniform(*HIGH_M_DEPTH)
    if (split == "train" and g6_share and any(l.cells and set("G6") & set(l.text) for l in layout.lines)
            and rng.random() < g6_share):
        font_choice["g6"] = {k: rng.uniform(*v) for k, v in G6_SHAPE.items()}
    if rng.random() < 0.3:
        font_choice["emboss"] = (rng.uniform(-0.02, 0.02), rng.uniform(0.005, 0.03), rng.uniform(0.4, 0.8))
    W, H = layout.width, layout.height
    bg = np.zeros((H, W, 3), np.float32) + np.array(layout.background, np.float32)
    if layout.gradient:
        ramp = np.linspace(1 - layout.gradient, 1 + layout.gradient, H, dtype=np.float32)
        bg *= ramp[:, None, None]
    plate = Image.fromarray(np.clip(bg, 0, 255).astype(np.uint8))
    if layout.art_seed is not None:
        draw_art(plate, layout.art_seed)
    for band in ([layout.band] if layout.band else []) + layout.bands:
        _eu_band(plate, band, font_choice)
    draw = ImageDraw.Draw(plate)
    if layout.border:
        t = max(2, int(H * rng.uniform(0.015, 0.04)))
        inset = int(H * rng.uniform(0.0, 0.04))
        draw.rounded_rectangle([inset, inset, W - 1 - inset, H - 1 - inset], radius=int(H * 0.08),
                               outline=layout.border, width=t)
    # Held-out plates keep proportional lettering, so earlier validation sets stay as they were.
    use_cells = split == "train" and rng.random() < CELL_SHARE
    if use_cells and any(line.cells for line in layout.lines) and rng.random() < HEAVY_HAN_SHARE:
        heavy = [f for f in fonts.HEAVY_HAN if f in pools["han"]]
        if heavy:
            font_choice["han"] = rng.choice(heavy)
    if (balance_share and use_cells
            and any(l.cells and any(fonts.script_of(c) == "han" for c in l.text) for l in layout.lines)
            and rng.random() < balance_share):
        font_choice["balance"] = rng.uniform(*HAN_BALANCE)
    if (plate_han_share and use_cells
            and any(l.cells and any(fonts.script_of(c) == "han" for c in l.text) for l in layout.lines)
            and rng.random() < plate_han_share):
        if not os.path.exists(fonts.PLATE_HAN.path):
            raise RuntimeError(f"{fonts.PLATE_HAN.path} missing: run scripts/setup.sh --training")
        font_choice["han"] = fonts.PLATE_HAN
    for line in layout.lines:
        if line.cells and use_cells:
            _draw_cells(plate, line, font_choice)
        else:
            _draw_line(plate, line, font_choice, rng, H)
    if layout.screws and rng.random() < 0.5:
        r = H * 0.045
        top_bottom = rng.random() < 0.5
        sy = H * (rng.choice([0.08, 0.92]) if top_bottom else 0.5)
        for sx in (W * 0.22, W * 0.78) if top_bottom else (W * 0.04, W * 0.96):
            shade = rng.randint(90, 200)
            draw.ellipse([sx - r, sy - r, sx + r, sy + r], fill=(shade, shade, shade))
    return plate
