"""Entry point of the renderer: one clean plate of a region, with the text a reader must output."""
import random
from dataclasses import dataclass

from PIL import Image

from . import formats_americas, formats_asia, formats_europe, patterns, real_look
from .layout import draw_layout

FORMATS = {**formats_europe.FORMATS, **formats_americas.FORMATS, **formats_asia.FORMATS}

# Share of each family in a random draw; inside a family regions follow their format weights.
FAMILY_SHARE = {
    "europe": 0.22, "ukuk": 0.05, "northamerica": 0.08, "southamerica": 0.09, "oceania": 0.04,
    "korea": 0.15, "china": 0.17, "chinahk": 0.04, "japan": 0.16,
}


def family_of(region: str) -> str:
    if region.startswith("eu"):
        return "europe"
    for prefix in ("northamerica", "southamerica", "oceania"):
        if region.startswith(prefix):
            return prefix
    return region


def region_weights(family_share: dict) -> dict:
    """Draw weight of each region: its family's share, split by the regions' format weights."""
    family_totals = {}
    for region, formats in FORMATS.items():
        fam = family_of(region)
        family_totals[fam] = family_totals.get(fam, 0) + sum(w for w, _ in formats)
    return {region: family_share[family_of(region)] * sum(w for w, _ in formats)
            / family_totals[family_of(region)] for region, formats in FORMATS.items()}


# Digits that training may draw like letters, per region whose formats fix where digits stand
# (Chinese and Hong Kong letters leave out I and O, but a B may stand where an 8 does).
PLAIN_DIGITS = {"china": "10", "chinahk": "10", "korea": "108", "japan": "108",
                "southamericabr": "108", "southamericaar": "108"}

REGION_WEIGHTS = region_weights(FAMILY_SHARE)
REGIONS = sorted(FORMATS)


@dataclass
class PlateSample:
    image: Image.Image  # clean, tight, un-degraded RGB picture of the whole plate
    text: str           # what the reader must output: top line first, separators removed
    region: str         # internal region code, e.g. "eude", "korea"
    lines: int          # number of text lines the reader must read (1 or 2)


def pick_region(rng: random.Random, weights: dict | None = None) -> str:
    weights = weights or REGION_WEIGHTS
    regions = list(weights)
    return rng.choices(regions, weights=[weights[r] for r in regions])[0]


def render_plate(rng: random.Random, region: str | None = None, split: str = "train",
                 lookalike_share: float = 0.0, warp_share: float = 0.0,
                 square_share: float = 0.0, high_m_share: float = 0.0,
                 marked_share: float = 0.0, g6_share: float = 0.0, more_faces: bool = False,
                 square_d_share: float = 0.0, glyph_share: float = 0.0,
                 balance_share: float = 0.0, plate_han_share: float = 0.0,
                 real_look_share: float = 0.0,
                 two_row_share: float = real_look.TWO_ROW_SHARE) -> PlateSample:
    """Render one plate. `split` chooses the font pool: "train" or "heldout" (unseen fonts);
    `lookalike_share` of the letters and digits come from easily confused characters;
    `warp_share` of the training plates have their lettering bent (layout.warp_glyphs);
    `square_share` of those with squared characters draw them squared (layout.Line.squared),
    and `square_d_share` of those draw D alike with square left corners;
    `high_m_share` of those with an M in a cell line draw its middle high (layout.high_m_glyph);
    `marked_share` of the letters and district codes of regions with Ä Ö Ü Č Ć Š Ž Đ carry them;
    `g6_share` of those with a G or a 6 in a cell line draw both alike (layout.g6_glyph);
    `more_faces` draws training plates' script characters from larger pools (fonts.MORE_FACES);
    `glyph_share` of the training plates with script characters change their letterforms
    (layout.jitter_glyph); `balance_share` of the cell-lettered training plates with Han
    characters narrow them into their cells with balanced strokes (layout.balanced_narrow), and
    `plate_han_share` of those draw them in a narrow-column face (fonts.PLATE_HAN);
    `real_look_share` of the plates get emblems, two rows or pictures as real ones do
    (real_look.dress), `two_row_share` of the dressed European ones drawn square in two rows."""
    if region is None:
        region = pick_region(rng)
    if region not in FORMATS:
        raise ValueError(f"unknown plate region: {region}")
    formats = FORMATS[region]
    make = rng.choices([f for _, f in formats], weights=[w for w, _ in formats])[0]
    token = patterns.lookalike_share.set(lookalike_share)
    marked = patterns.marked_share.set(marked_share)
    try:
        layout = make(rng)
    finally:
        patterns.lookalike_share.reset(token)
        patterns.marked_share.reset(marked)
    if real_look_share and rng.random() < real_look_share:
        real_look.dress(rng, layout, region, two_row_share)
    layout.plain_digits = PLAIN_DIGITS.get(region, "")
    image = draw_layout(layout, rng, split, warp_share, square_share, high_m_share, g6_share, more_faces,
                        square_d_share, glyph_share, balance_share, plate_han_share)
    reading = [l.box for l in layout.lines if l.reads]
    two_lines = max(b[1] for b in reading) >= min(b[3] for b in reading)
    return PlateSample(image=image, text=layout.plate_text(), region=region, lines=2 if two_lines else 1)
