"""Korean, Chinese, Hong Kong and Japanese plate formats."""

from .charsets import (CHINA_LATIN, CHINA_PROVINCES, HANGUL_SYLLABLES, JAPAN_KANA, JAPAN_PLACES,
                       KOREAN_REGIONS)
from .layout import Layout, Line, pitch_cells
from .patterns import BLACK, HARD_PROVINCES, WHITE, YELLOW, colour_jitter, fill, pick

_KR_PRIVATE = HANGUL_SYLLABLES[:32]
_KR_COMMERCIAL = "아바사자배"


def _kr_new(rng):
    syllable = rng.choice(_KR_PRIVATE if rng.random() < 0.85 else _KR_COMMERCIAL + "하허호")
    digits = fill(rng, rng.choice(["DDD", "DD"]))
    text = f"{digits}{syllable} {fill(rng, 'DDDD')}"
    layout = Layout(520, 112, colour_jitter(rng, WHITE, 8), [Line(text, (0.1, 0.14, 0.95, 0.86), BLACK,
                                                                 scales={"hangul": 0.9})], border=BLACK)
    if rng.random() < 0.5:
        layout.band = {"side": "left", "frac": 0.075, "color": (30, 60, 150), "stars": False, "text": "KOR"}
    else:
        layout.lines[0].box = (0.05, 0.14, 0.95, 0.86)
    return layout


def _kr_old_green(rng):
    region = rng.choice(KOREAN_REGIONS)
    top = f"{region} {fill(rng, 'DD')}"
    bottom = f"{rng.choice(_KR_PRIVATE)} {fill(rng, 'DDDD')}"
    green = colour_jitter(rng, (40, 110, 70), 15)
    ink = colour_jitter(rng, WHITE, 10)
    return Layout(440, 220, green, [Line(top, (0.2, 0.06, 0.8, 0.4), ink, scales={"hangul": 0.8}),
                                    Line(bottom, (0.05, 0.45, 0.95, 0.94), ink, scales={"hangul": 0.6})],
                  border=ink)


def _kr_commercial(rng):
    region = rng.choice(KOREAN_REGIONS)
    syllable = rng.choice(_KR_COMMERCIAL)
    yellow = colour_jitter(rng, YELLOW, 12)
    if rng.random() < 0.5:
        text = f"{region}{fill(rng, 'DD')}{syllable} {fill(rng, 'DDDD')}"
        return Layout(520, 112, yellow, [Line(text, (0.04, 0.14, 0.96, 0.86), BLACK,
                                              scales={"hangul": 0.85})], border=BLACK)
    return Layout(440, 220, yellow, [Line(f"{region} {fill(rng, 'DD')}", (0.2, 0.06, 0.8, 0.4), BLACK,
                                          scales={"hangul": 0.8}),
                                     Line(f"{syllable} {fill(rng, 'DDDD')}", (0.05, 0.45, 0.95, 0.94),
                                          BLACK, scales={"hangul": 0.6})], border=BLACK)


def _kr_white_old(rng):
    text = f"{fill(rng, 'DD')}{rng.choice(_KR_PRIVATE)} {fill(rng, 'DDDD')}"
    return Layout(520, 112, colour_jitter(rng, WHITE, 8), [Line(text, (0.05, 0.14, 0.95, 0.86), BLACK,
                                                                scales={"hangul": 0.9})], border=BLACK)


def _cn_cells():
    """Character cells of the 440 mm single-line plate: seven 45 mm characters 12 mm apart,
    34 mm between the second and the third where the dot sits."""
    cells, x = [], 15.5
    for i in range(7):
        cells.append((x / 440, (x + 45) / 440))
        x += 45 + (34 if i == 1 else 12)
    return tuple(cells)


_CN_CELLS = _cn_cells()
# The 480 mm new-energy plate: eight 43 mm characters 9 mm apart, 51 mm after the second.
_CN_GREEN_CELLS = pitch_cells(15.5 / 480, 464.5 / 480, 8, gap=9 / 43, split_after=1, split_gap=51 / 43)


def _cn_serial(rng, n=5):
    # At most two letters in the serial, as on issued plates.
    chars = [rng.choice("0123456789") for _ in range(n)]
    for i in rng.sample(range(n), rng.choice([0, 0, 1, 1, 2])):
        chars[i] = rng.choice(CHINA_LATIN)
    return "".join(chars)


def _cn_blue(rng):
    province = pick(rng, CHINA_PROVINCES, HARD_PROVINCES)
    text = f"{province}{rng.choice(CHINA_LATIN)}·{_cn_serial(rng)}"
    blue = colour_jitter(rng, (20, 60, 170), 20)
    ink = colour_jitter(rng, WHITE, 10)
    return Layout(480, 153, blue, [Line(text, (0.05, 0.14, 0.95, 0.86), ink, cells=_CN_CELLS)], border=ink)


def _cn_yellow(rng):
    province = pick(rng, CHINA_PROVINCES, HARD_PROVINCES)
    yellow = colour_jitter(rng, YELLOW, 12)
    suffix = rng.choice(["", "", "", "学", "挂", "超"])
    serial = _cn_serial(rng, 5 if not suffix else 4)
    if rng.random() < 0.5:
        return Layout(480, 153, yellow, [Line(f"{province}{rng.choice(CHINA_LATIN)}·{serial}{suffix}",
                                              (0.05, 0.14, 0.95, 0.86), BLACK, cells=_CN_CELLS)], border=BLACK)
    return Layout(440, 220, yellow, [Line(f"{province}·{rng.choice(CHINA_LATIN)}", (0.25, 0.06, 0.75, 0.38), BLACK),
                                     Line(f"{serial}{suffix}", (0.06, 0.44, 0.94, 0.94), BLACK)],
                  border=BLACK)


def _cn_green(rng):
    province = pick(rng, CHINA_PROVINCES, HARD_PROVINCES)
    energy = rng.choice("DF")
    serial = energy + (fill(rng, "X") if rng.random() < 0.3 else fill(rng, "D")) + fill(rng, "DDDD")
    serial = serial.replace("I", "1").replace("O", "0")
    layout = Layout(500, 160, colour_jitter(rng, (120, 210, 140), 15),
                    [Line(f"{province}{rng.choice(CHINA_LATIN)}·{serial}", (0.04, 0.14, 0.96, 0.86), BLACK,
                          cells=_CN_GREEN_CELLS)],
                    border=BLACK, gradient=0.15)
    return layout


def _cn_special(rng):
    province = pick(rng, CHINA_PROVINCES, HARD_PROVINCES)
    kind = rng.random()
    if kind < 0.4:  # police: white with a red last character
        text = f"{province}{rng.choice(CHINA_LATIN)}·{_cn_serial(rng, 4)}"
        return Layout(480, 153, colour_jitter(rng, WHITE, 8),
                      [Line(text, (0.04, 0.14, 0.83, 0.86), BLACK),
                       Line("警", (0.83, 0.2, 0.97, 0.8), (200, 20, 20))], border=BLACK)
    suffix = rng.choice("港澳领使")
    text = f"{'粤Z' if suffix in '港澳' else province + rng.choice(CHINA_LATIN)}·{_cn_serial(rng, 4)}{suffix}"
    return Layout(480, 153, colour_jitter(rng, (25, 25, 25), 8),
                  [Line(text, (0.04, 0.14, 0.96, 0.86), WHITE, cells=_CN_CELLS)], border=WHITE)


def _hk(rng):
    letters = "ABCDEFGHJKLMNPRSTUVWXYZ"
    text = fill(rng, rng.choice(["LL DDDD", "LL DDD", "L DDDD", "LL DD", "DDDD"]), letters=letters,
                first_digit="123456789")
    rear = rng.random() < 0.5
    bg = colour_jitter(rng, YELLOW if rear else WHITE, 8)
    if rng.random() < 0.3:
        two = text.split(" ")
        if len(two) == 2:
            return Layout(380, 220, bg, [Line(two[0], (0.15, 0.06, 0.85, 0.46), BLACK),
                                         Line(two[1], (0.1, 0.52, 0.9, 0.94), BLACK)], border=None)
    return Layout(520, 112, bg, [Line(text, (0.05, 0.14, 0.95, 0.86), BLACK)], border=None)


def _jp(rng):
    place = rng.choice(JAPAN_PLACES)
    cls = fill(rng, rng.choice(["DDD", "DDD", "DD", "D"]), first_digit="123456789")
    kana = rng.choice(JAPAN_KANA)
    n = rng.choice([4, 4, 4, 3, 2, 1])
    digits = fill(rng, "D" * n, first_digit="123456789")
    number = f"{digits[:2]}-{digits[2:]}" if n == 4 else "・" * (4 - n) + digits
    kind = rng.choice(["private", "private", "private", "commercial", "kei", "kei_commercial"])
    bg, ink = {"private": (WHITE, (20, 90, 50)), "commercial": ((20, 90, 50), WHITE),
               "kei": (YELLOW, BLACK), "kei_commercial": (BLACK, YELLOW)}[kind]
    bg, ink = colour_jitter(rng, bg, 10), colour_jitter(rng, ink, 10)
    return Layout(440, 220, bg, [Line(f"{place} {cls}", (0.22, 0.06, 0.78, 0.36), ink),
                                 Line(kana, (0.04, 0.5, 0.18, 0.78), ink),
                                 Line(number, (0.2, 0.4, 0.96, 0.94), ink)],
                  border=ink if rng.random() < 0.5 else None, japanese=True)


FORMATS = {
    "korea": [(5, _kr_new), (2, _kr_old_green), (2, _kr_commercial), (2, _kr_white_old)],
    "china": [(7, _cn_blue), (2, _cn_yellow), (2, _cn_green), (1, _cn_special)],
    "chinahk": [(3, _hk)],
    "japan": [(1, _jp)],
}
