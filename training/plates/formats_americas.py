"""North and South American, Australian and New Zealand plate formats."""

from .layout import Layout, Line, pitch_cells
from .patterns import BLACK, WHITE, colour_jitter, fill

_US_STATES = ["CALIFORNIA", "TEXAS", "NEW YORK", "Florida", "OHIO", "Illinois", "PENNSYLVANIA",
              "Georgia", "MICHIGAN", "Arizona", "WASHINGTON", "Virginia", "NEW JERSEY", "Oregon",
              "COLORADO", "Nevada", "UTAH", "Minnesota", "MASSACHUSETTS", "Maryland"]
_US_SLOGANS = ["Sunshine State", "Land of Lincoln", "Empire State", "dmv.ca.gov", "THE LONE STAR STATE",
               "Grand Canyon State", "Great Lakes", "Garden State", "Evergreen State", "", ""]
_CA_PROVINCES = ["ONTARIO", "QUÉBEC", "BRITISH COLUMBIA", "ALBERTA", "MANITOBA", "NOVA SCOTIA"]
_CA_SLOGANS = ["YOURS TO DISCOVER", "Je me souviens", "Beautiful British Columbia", "Wild Rose Country", ""]
_MX_STATES = ["JALISCO", "NUEVO LEÓN", "CIUDAD DE MÉXICO", "PUEBLA", "SONORA", "YUCATÁN", "CHIHUAHUA"]
_AU_STATES = ["NSW", "VICTORIA", "QUEENSLAND", "WESTERN AUSTRALIA", "SOUTH AUSTRALIA", "TASMANIA", "ACT"]
_AU_SLOGANS = ["THE PREMIER STATE", "THE EDUCATION STATE", "SUNSHINE STATE", "THE STATE OF EXCELLENCE",
               "THE FESTIVAL STATE", "EXPLORE THE POSSIBILITIES", ""]
_BR_CITIES = ["SP SAO PAULO", "RJ RIO DE JANEIRO", "MG BELO HORIZONTE", "PR CURITIBA", "RS PORTO ALEGRE",
              "BA SALVADOR", "SC FLORIANOPOLIS", "GO GOIANIA"]

_DARK_INKS = [(15, 30, 110), (20, 20, 20), (120, 20, 30), (10, 80, 40), (60, 20, 90)]
_LIGHT_BGS = [(240, 240, 235), (235, 240, 250), (250, 245, 225), (225, 240, 235), (250, 235, 235)]


def _north_american(rng, main, header, footer, width=480, height=240):
    bg = colour_jitter(rng, rng.choice(_LIGHT_BGS), 10)
    ink = colour_jitter(rng, rng.choice(_DARK_INKS), 10)
    accent = colour_jitter(rng, rng.choice(_DARK_INKS + [(200, 40, 40)]), 10)
    lines = [Line(main, (0.07, 0.27, 0.93, 0.78), ink)]
    if header:
        lines.append(Line(header, (0.2, 0.05, 0.8, 0.22), accent, reads=False))
    if footer:
        lines.append(Line(footer, (0.2, 0.83, 0.8, 0.95), accent, reads=False))
    return Layout(width, height, bg, lines, border=accent if rng.random() < 0.5 else None,
                  gradient=rng.uniform(0, 0.08))


def _us(rng):
    main = fill(rng, rng.choice(["DLLLDDD", "LLL-DDDD", "LLL DDDD", "LLL DDD", "DDD LLL", "LLD DDDD",
                                 "DDDDDD", "LL DDDDD", "DDD-LLL", "LLLL DD"]))
    return _north_american(rng, main, rng.choice(_US_STATES), rng.choice(_US_SLOGANS))


def _ca(rng):
    main = fill(rng, rng.choice(["LLLL DDD", "LLL DDD", "DDD LLL", "LLL-DDDD", "LLL DLL"]))
    return _north_american(rng, main, rng.choice(_CA_PROVINCES), rng.choice(_CA_SLOGANS))


def _mx(rng):
    main = fill(rng, rng.choice(["LLL-DDD-L", "LLL-DD-DD", "LL-DDD-LL", "LLL-DDDD"]))
    return _north_american(rng, main, rng.choice(_MX_STATES), "MÉXICO")


def _mercosur(rng, main, country, two_line=False):
    layout = Layout(480, 156 if not two_line else 300, colour_jitter(rng, WHITE, 6), [],
                    border=BLACK, gradient=0.0)
    layout.band = {"side": "top", "frac": 0.22 if not two_line else 0.18, "color": (20, 60, 160),
                   "text": country, "text_color": (255, 255, 255)}
    if two_line:
        layout.lines = [Line(main[:3], (0.12, 0.24, 0.88, 0.58), BLACK),
                        Line(main[3:], (0.12, 0.63, 0.88, 0.95), BLACK)]
    else:
        layout.lines = [Line(main, (0.05, 0.3, 0.95, 0.92), BLACK)]
        if len(main) == 7:
            # Fixed-pitch lettering as on the plate; its face draws O rounder and narrower
            # than D (training draws most such plates in cells, see layout.draw_layout).
            layout.lines[0].cells = _MERCOSUR_CELLS
            layout.lines[0].narrow = {"O": 0.8}
    return layout


_MERCOSUR_CELLS = pitch_cells(0.07, 0.93, 7, gap=0.12)
_BR_OLD_CELLS = pitch_cells(0.06, 0.94, 7, gap=0.15, split_after=2, split_gap=0.7)


def _br(rng):
    r = rng.random()
    if r < 0.45:
        return _mercosur(rng, fill(rng, "LLLDLDD"), "BRASIL")
    if r < 0.85:
        grey = colour_jitter(rng, (190, 192, 195), 15)
        # The face of these plates draws O and 0 as rounded rectangles, close to a D.
        layout = Layout(480, 156, grey, [Line(fill(rng, "LLL-DDDD"), (0.05, 0.3, 0.95, 0.9), BLACK,
                                              cells=_BR_OLD_CELLS, squared="O0"),
                                         Line(rng.choice(_BR_CITIES), (0.2, 0.05, 0.8, 0.22), BLACK,
                                              reads=False)], border=BLACK)
        if rng.random() < 0.2:  # taxi and commercial plates are red with white text
            layout.background = colour_jitter(rng, (180, 30, 30), 15)
            for line in layout.lines:
                line.color = WHITE
        return layout
    if r < 0.93:
        return _mercosur(rng, fill(rng, "LLLDLDD"), "BRASIL", two_line=True)
    grey = colour_jitter(rng, (190, 192, 195), 15)
    text = fill(rng, "LLLDDDD")
    return Layout(400, 300, grey, [Line(text[:3], (0.1, 0.08, 0.9, 0.45), BLACK),
                                   Line(text[3:], (0.1, 0.55, 0.9, 0.92), BLACK)], border=BLACK)


def _ar(rng):
    if rng.random() < 0.55:
        return _mercosur(rng, fill(rng, "LL DDD LL"), "REPUBLICA ARGENTINA")
    layout = Layout(480, 156, colour_jitter(rng, (25, 25, 25), 8),
                    [Line(fill(rng, "LLL DDD"), (0.06, 0.28, 0.94, 0.86), colour_jitter(rng, WHITE, 10)),
                     Line("ARGENTINA", (0.3, 0.06, 0.7, 0.2), WHITE, reads=False)], border=WHITE)
    return layout


def _au(rng):
    main = fill(rng, rng.choice(["LLL-DDD", "DLL-DLL", "LL-DD-LL", "DDD-LLL", "LLL DDD", "DLLLDDD", "LL DD LL"]))
    bg = colour_jitter(rng, rng.choice([(245, 245, 240), (250, 215, 40), (240, 240, 240)]), 8)
    ink = colour_jitter(rng, rng.choice([(20, 20, 20), (20, 30, 120), (140, 20, 40), (10, 90, 40)]), 8)
    lines = [Line(main, (0.05, 0.22, 0.95, 0.8), ink)]
    if rng.random() < 0.7:
        lines.append(Line(rng.choice(_AU_STATES), (0.3, 0.04, 0.7, 0.18), ink, reads=False))
    if rng.random() < 0.6:
        lines.append(Line(rng.choice(_AU_SLOGANS), (0.2, 0.84, 0.8, 0.96), ink, reads=False))
    return Layout(480, 173, bg, lines, border=ink)


def _nz(rng):
    main = fill(rng, rng.choice(["LLLDDD", "LLDDDD", "LLL DDD"]))
    lines = [Line(main, (0.05, 0.12, 0.95, 0.8), BLACK),
             Line("NEW ZEALAND", (0.3, 0.84, 0.7, 0.96), BLACK, reads=False)]
    return Layout(520, 112, colour_jitter(rng, WHITE, 8), lines, border=BLACK)


FORMATS = {
    "northamericaus": [(8, _us)], "northamericaca": [(3, _ca)], "northamericamx": [(3, _mx)],
    "southamericabr": [(8, _br)], "southamericaar": [(3, _ar)],
    "oceaniaau": [(4, _au)], "oceanianz": [(2, _nz)],
}
