"""What real plates show that the formats' plain layouts leave out: coats of arms, round
inspection stickers and seals between the character groups or before the first one, square
two-row European plates, a dealer's line under the registration, and pictures behind the
lettering of North American plates.

`dress(rng, layout, region)` changes a layout in place; render_plate applies it to a share of
the training plates (its real_look_share; at 0 no random draw is spent, so validation sets and
the detector's scenes stay as they were). The plate text never changes: the emblems are not
read, and a two-row plate reads its top row first.
"""
import random

from .charsets import SEPARATORS
from .layout import Line

# Marks the place of an emblem in a line's printed text: a separator, so it is never read;
# layout._draw_line leaves a gap of 0.85 line heights there and draws the line's emblem into it.
EMBLEM = "◆"
assert EMBLEM in SEPARATORS

# Of the dressed plates: European plates drawn as square two-row plates, European lines that
# get an emblem (between the first two character groups, else before the first), and North
# American plates with a picture behind the lettering.
TWO_ROW_SHARE = 0.35
EMBLEM_SHARE = 0.6
EMBLEM_BEFORE_SHARE = 0.3
ART_SHARE = 0.7
# Of the dressed one-row European plates: a dealer's name, town or web address in small
# letters under the registration (not read).
DEALER_SHARE = 0.3
_DEALER_WORDS = ["AUTOHAUS", "AUTO", "MOTORS", "GARAGE", "CARS", "AUTOMOBILES", "CENTRUM", "SERVICE",
                 "www.auto-", "www.cars", ".com", ".de", ".fr", ".nl", "TEL", "SCHMIDT", "MULLER",
                 "LAURENT", "ROSSI", "NOVAK", "KOWALSKI", "PARIS", "WIEN", "BRNO", "LYON", "GMBH", "SA"]

def _split_rows(text):
    """The printed text cut into two rows at the separator nearest its middle (or the middle)."""
    chars = [i for i, c in enumerate(text) if c not in SEPARATORS]
    if len(chars) < 4:
        return None
    middle = chars[len(chars) // 2]
    seps = [i for i, c in enumerate(text) if c in SEPARATORS and chars[1] < i < chars[-2]]
    if seps:
        at = min(seps, key=lambda i: abs(i - middle))
        return text[:at].strip(SEPARATORS), text[at + 1:].strip(SEPARATORS)
    return text[:middle], text[middle:]


def _two_row(rng, layout):
    """The plate redrawn square, its one reading line cut into a top and a bottom row."""
    reading = [l for l in layout.lines if l.reads]
    if len(reading) != 1 or reading[0].cells:
        return False
    rows = _split_rows(reading[0].text)
    if not rows:
        return False
    line = reading[0]
    layout.width, layout.height = rng.choice([(340, 220), (300, 210), (280, 200), (340, 250)])
    left = 0.04
    if layout.band and layout.band.get("side") == "left":
        layout.band = {**layout.band, "frac": 0.12}
        left = 0.14
    layout.bands = [b for b in layout.bands if b.get("side") == "top"]
    gap = rng.uniform(0.02, 0.06)
    top = Line(rows[0], (left + 0.02, 0.08, 0.96, 0.5 - gap / 2), line.color)
    bottom = Line(rows[1], (left + 0.02, 0.5 + gap / 2, 0.96, 0.93), line.color)
    layout.lines = [top, bottom] + [l for l in layout.lines if not l.reads]
    return True


def _add_dealer(rng, layout, line):
    """A small line of the dealer's words and numbers under the registration, which moves up."""
    words = [rng.choice(_DEALER_WORDS) for _ in range(rng.randint(1, 4))]
    if rng.random() < 0.5:
        words.append("".join(rng.choice("0123456789") for _ in range(rng.randint(2, 8))))
    x0, y0, x1, y1 = line.box
    line.box = (x0, max(0.04, y0 - 0.06), x1, y1 - 0.12)
    layout.lines.append(Line(" ".join(words), (x0 + 0.1, y1 - 0.06, x1 - 0.1, min(0.98, y1 + 0.06)), line.color,
                             reads=False))


def _add_emblem(rng, line):
    text = line.text
    seps = [i for i, c in enumerate(text) if c in " -"]
    if seps and rng.random() >= EMBLEM_BEFORE_SHARE:
        at = seps[0]
        line.text = text[:at] + EMBLEM + text[at + 1:]
    else:
        line.text = EMBLEM + text
    line.emblem_seed = rng.getrandbits(32)


def dress(rng: random.Random, layout, region: str, two_row_share: float = TWO_ROW_SHARE):
    """Gives one training plate some of what real plates show (see the module's note);
    `two_row_share` of the European ones become square two-row plates where their line splits."""
    if region.startswith("eu"):
        two_rows = rng.random() < two_row_share and _two_row(rng, layout)
        if rng.random() < EMBLEM_SHARE:
            _add_emblem(rng, next(l for l in layout.lines if l.reads))
        if not two_rows and rng.random() < DEALER_SHARE:
            _add_dealer(rng, layout, next(l for l in layout.lines if l.reads))
    elif region.startswith("northamerica") and rng.random() < ART_SHARE:
        layout.art_seed = rng.getrandbits(32)
    return layout
