"""Font pools per script, split into the fonts used for training and a held-out set.

All fonts come from Debian font packages (see scripts/setup.sh --training). The held-out
fonts are never used to render training data, so the evaluation measures how well the
reader generalises to unseen letter shapes.
"""
import functools
import os
from dataclasses import dataclass

from PIL import ImageFont

_T = "/usr/share/fonts/truetype/"
_O = "/usr/share/fonts/opentype/"


@dataclass(frozen=True)
class FontSpec:
    path: str
    index: int = 0  # face index inside a .ttc collection


def _f(path, index=0):
    return FontSpec(path, index)


# Noto Sans CJK collections hold one face per language: 0 JP, 1 KR, 2 SC, 3 TC.
_NOTO_B = _O + "noto/NotoSansCJK-Bold.ttc"
_NOTO_R = _O + "noto/NotoSansCJK-Regular.ttc"
# Heavier weights (fonts-noto-cjk-extra): plate lettering is heavier than text faces.
_NOTO_BLACK = _O + "noto/NotoSansCJK-Black.ttc"
_NOTO_M = _O + "noto/NotoSansCJK-Medium.ttc"

# The province character of Chinese plates is a heavy Hei face drawn narrow; training draws
# one of these for most fixed-pitch Chinese plates (see layout.draw_layout).
HEAVY_HAN = [_f(_NOTO_BLACK, 2), _f(_NOTO_BLACK, 3), _f(_NOTO_B, 2), _f(_NOTO_M, 2)]

# A condensed display face (fonts-smiley-sans) whose Han characters are drawn for narrow
# columns rather than squeezed from square ones, as the province character of Chinese plates
# is; it slants by PLATE_HAN_SLANT (x shift per unit of height), which layout takes out again.
PLATE_HAN = _f(_T + "smiley-sans/SmileySans-Oblique.ttf")
PLATE_HAN_SLANT = 0.105

# Narrow DIN-like faces, the closest Debian has to the typefaces of real plates (DIN 1451 and
# its descendants in Europe and on Mercosur plates, the narrow letters of Chinese plates).
# Training draws one of them for a good share of the plates (see layout.draw_layout).
CONDENSED_LATIN = [
    _f(_T + "opendin/OSP-DIN.ttf"), _f(_T + "paratype/PTN77F.ttf"), _f(_T + "paratype/PTN57F.ttf"),
    _f(_O + "bebas-neue/BebasNeue-Bold.otf"), _f(_O + "bebas-neue/BebasNeue-Regular.otf"),
    _f(_T + "dejavu/DejaVuSansCondensed-Bold.ttf"), _f(_T + "liberation/LiberationSansNarrow-Bold.ttf"),
    _f(_O + "urw-base35/NimbusSansNarrow-Bold.otf"), _f(_T + "open-sans/OpenSans-CondBold.ttf"),
]

POOLS = {
    "train": {
        "latin": [
            _f(_T + "dejavu/DejaVuSans-Bold.ttf"), _f(_T + "dejavu/DejaVuSansCondensed.ttf"),
            _f(_T + "liberation/LiberationSans-Bold.ttf"),
            _f(_T + "liberation/LiberationSansNarrow-Regular.ttf"),
            _f(_O + "urw-base35/NimbusSans-Bold.otf"), _f(_O + "urw-base35/NimbusSansNarrow-Regular.otf"),
            _f(_O + "urw-base35/URWGothic-Demi.otf"), _f(_T + "open-sans/OpenSans-Semibold.ttf"),
            _f(_T + "open-sans/OpenSans-Bold.ttf"),
            _f(_T + "lato/Lato-Bold.ttf"), _f(_T + "lato/Lato-Heavy.ttf"),
            _f(_T + "clear-sans/ClearSans-Medium.ttf"), _f(_T + "clear-sans/ClearSans-Bold.ttf"),
            _f(_O + "b612/B612-Bold.otf"), _f(_O + "cantarell/Cantarell-Bold.otf"),
            _f(_T + "karla/Karla-Bold.otf"), _f(_NOTO_B, 0), _f(_NOTO_R, 0),
            _f(_O + "league-spartan/LeagueSpartan-Bold.otf"), _f(_T + "bizud-gothic/BIZUDGothic-Bold.ttf"),
        ] + CONDENSED_LATIN,
        "hangul": [
            _f(_NOTO_B, 1), _f(_NOTO_R, 1), _f(_T + "nanum/NanumGothicBold.ttf"),
            _f(_T + "nanum/NanumBarunGothicBold.ttf"), _f(_T + "nanum/NanumSquareB.ttf"),
            _f(_T + "nanum/NanumGothic.ttf"), _f(_T + "unfonts-core/UnDotumBold.ttf"),
            _f(_T + "unfonts-core/UnGraphicBold.ttf"), _f(_T + "nanum/NanumSquare_acB.ttf"),
            _f(_T + "nanum/NanumSquareEB.ttf"), _f(_T + "nanum/NanumGothicExtraBold.ttf"),
            _f(_NOTO_BLACK, 1),
        ],
        "han": [
            _f(_NOTO_B, 2), _f(_NOTO_R, 2), _f(_NOTO_B, 3), _f(_T + "wqy/wqy-microhei.ttc"),
            _f(_T + "droid/DroidSansFallbackFull.ttf"), _f(_NOTO_BLACK, 2), _f(_NOTO_BLACK, 3),
            _f(_NOTO_M, 2),
        ],
        "kana": [
            _f(_NOTO_BLACK, 0), _f(_NOTO_M, 0), _f(_NOTO_B, 0), _f(_NOTO_R, 0), _f(_O + "ipaexfont-gothic/ipaexg.ttf"),
            _f(_O + "ipafont-gothic/ipag.ttf"), _f(_T + "droid/DroidSansFallbackFull.ttf"),
            _f(_T + "bizud-gothic/BIZUDGothic-Bold.ttf"), _f(_T + "bizud-gothic/BIZUDGothic-Regular.ttf"),
            _f(_T + "sawarabi-gothic/sawarabi-gothic-medium.ttf"), _f(_T + "takao-gothic/TakaoGothic.ttf"),
        ],
    },
    "heldout": {
        "latin": [
            _f(_T + "freefont/FreeSansBold.ttf"), _f(_T + "freefont/FreeSans.ttf"),
            _f(_T + "roboto/unhinted/RobotoCondensed-Bold.ttf"),
            _f(_T + "roboto/unhinted/RobotoCondensed-Regular.ttf"),
            _f(_T + "roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"),
            _f(_T + "roboto/unhinted/RobotoTTF/Roboto-Medium.ttf"),
        ],
        "hangul": [_f(_T + "baekmuk/gulim.ttf"), _f(_T + "baekmuk/dotum.ttf")],
        "han": [_f(_T + "wqy/wqy-zenhei.ttc")],
        "kana": [_f(_T + "vlgothic/VL-Gothic-Regular.ttf")],
    },
}

# More faces for the script characters, added to the training pools only when asked for
# (draw_layout's more_faces), so streams that do not ask draw exactly as before. Sans faces of
# plate-like weight from the Debian packages above, none of the held-out families, and only
# faces that draw every character their script's plates use: a face that lacks one hands it
# to the pool's first face (font_for), which would crowd that face instead of adding one
# (the Japanese gothics lack simplified province characters, the Korean faces place names).
_N = _T + "nanum/"
MORE_FACES = {
    "hangul": [
        _f(_N + "NanumSquareRoundB.ttf"), _f(_N + "NanumSquareRoundEB.ttf"), _f(_N + "NanumSquareR.ttf"),
        _f(_N + "NanumSquare_acEB.ttf"), _f(_N + "NanumBarunGothic.ttf"), _f(_N + "NanumGothicCodingBold.ttf"),
        _f(_T + "unfonts-core/UnDinaruBold.ttf"), _f(_T + "unfonts-core/UnDotum.ttf"),
        _f(_T + "unfonts-core/UnGraphic.ttf"), _f(_NOTO_M, 1),
    ],
    "han": [_f(_NOTO_M, 3), _f(_NOTO_M, 1), _f(_NOTO_R, 3), _f(_T + "wqy/wqy-microhei.ttc", 1)],
    "kana": [_f(_T + "wqy/wqy-microhei.ttc"), _f(_T + "wqy/wqy-microhei.ttc", 1)],
}

SCRIPTS = ("latin", "hangul", "han", "kana")


def script_of(ch: str) -> str:
    """The font pool a character is drawn from."""
    o = ord(ch[0])
    if 0xAC00 <= o <= 0xD7A3:
        return "hangul"
    if 0x3040 <= o <= 0x30FF:
        return "kana"
    if 0x4E00 <= o <= 0x9FFF or o == 0x30F6:
        return "han"
    return "latin"


def available(split: str, more_faces: bool = False) -> dict:
    """The pools of a split, without fonts whose files are missing on this machine; with
    `more_faces` (training only) the script pools also hold MORE_FACES."""
    if more_faces and split != "train":
        raise ValueError("more faces are for training plates only")
    pools = {}
    for script, specs in POOLS[split].items():
        extra = [f for f in MORE_FACES.get(script, []) if f not in specs] if more_faces else []
        present = [s for s in specs + extra if os.path.exists(s.path)]
        if not present:
            raise RuntimeError(f"no {split} font for {script}: run scripts/setup.sh --training")
        pools[script] = present
    return pools


@functools.lru_cache(maxsize=512)
def load(spec: FontSpec, size: int) -> ImageFont.FreeTypeFont:
    return ImageFont.truetype(spec.path, size, index=spec.index)


@functools.lru_cache(maxsize=None)
def _notdef(spec: FontSpec) -> bytes:
    return bytes(load(spec, 48).getmask("\U0010FFFD"))


@functools.lru_cache(maxsize=None)
def has_glyphs(spec: FontSpec, text: str) -> bool:
    """True when the font draws every character of text (not its missing-glyph box)."""
    font = load(spec, 48)
    for ch in set(text):
        mask = font.getmask(ch)
        if mask.getbbox() is None or bytes(mask) == _notdef(spec):
            return False
    return True


def font_for(pool: list, preferred: FontSpec, text: str) -> FontSpec:
    if has_glyphs(preferred, text):
        return preferred
    for spec in pool:
        if has_glyphs(spec, text):
            return spec
    raise RuntimeError(f"no font draws {text!r}")
