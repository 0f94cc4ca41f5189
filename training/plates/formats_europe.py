"""European and UK plate formats, keyed by internal region code."""

from .layout import Layout, Line
from .patterns import BLACK, EU_BLUE, WHITE, YELLOW, colour_jitter, fill, pick_code

_DE_DISTRICTS = ["B", "M", "HH", "K", "F", "S", "D", "DO", "E", "HB", "H", "L", "DD", "N", "KA",
                 "MA", "BO", "WI", "BI", "MS", "A", "AC", "GE", "OB", "HD", "RE", "BN", "KI", "LU",
                 "MÜ", "TÜ", "LÖ", "FÜ", "GÖ", "KÖT", "DÜW", "SÜW", "BÖ", "MÜR", "ÖHR", "NÖ",
                 "BAD", "GAP", "LDK", "RÜD", "HÖX", "WÜ", "SÖM", "PAF", "STA", "ERH", "FÜS"]
_HR_DISTRICTS = ["ZG", "ST", "RI", "OS", "ČK", "KŽ", "ŠI", "SB", "ĐA", "VŽ", "KA", "PU", "ZD",
                 "DU", "BJ", "KR", "SK", "VK", "NA", "PŽ", "GS", "MA"]
_RS_DISTRICTS = ["BG", "NS", "NI", "KG", "ČA", "ŠA", "SU", "ZR", "PA", "SM", "KŠ", "ŠI", "VA",
                 "UE", "JA", "LE", "PI", "ĆU", "ŽA", "KV"]
_SI_DISTRICTS = ["LJ", "KR", "KK", "MB", "MS", "KP", "NM", "CE", "GO", "PO", "SG"]
_SERBO_LETTERS = "ABCDEFGHIJKLMNOPRSTUVZČĆŠŽĐ"
_CZ_REGIONS = "ABCEHJKLMPSTUZ"
_PL_DISTRICTS = ["WA", "WX", "KR", "PO", "GD", "WR", "LU", "EL", "SZ", "BI", "WPR", "KRA",
                 "DW", "PZ", "SK", "CB", "RZ", "OP", "ZS", "NO"]
_AT_DISTRICTS = ["W", "G", "L", "S", "I", "K", "BN", "GU", "LL", "SP", "VB", "ZE", "KB"]
_CH_CANTONS = ["ZH", "BE", "LU", "UR", "SZ", "ZG", "FR", "SO", "BS", "BL", "SH", "AR", "SG",
               "GR", "AG", "TG", "TI", "VD", "VS", "NE", "GE", "JU"]
_EU_CODES = {"eude": "D", "eufr": "F", "euit": "I", "eues": "E", "eunl": "NL", "eube": "B",
             "eupl": "PL", "eucz": "CZ", "eusk": "SK", "euat": "A", "euhr": "HR", "eusi": "SLO",
             "euse": "S", "eufi": "FIN", "eudk": "DK", "eupt": "P", "euro": "RO", "eubg": "BG",
             "euhu": "H", "euie": "IRL", "eulu": "L", "eugr": "GR", "eurs": "SRB", "euba": "BIH",
             "euno": "N", "euch": "CH", "eual": "AL", "eucy": "CY", "euis": "IS", "euli": "FL",
             "eumc": "MC", "eume": "MNE", "eumk": "NMK", "eumt": "M", "eusm": "RSM",
             "euad": "AND", "euax": "AX"}
_NON_EU_BAND = {"euch", "eual", "euis", "euli", "eumc", "eume", "eumk", "eusm", "euad", "euno",
                "eurs", "euba"}


def _eu_plate(rng, region, text, bg=WHITE, fg=BLACK, width=520, height=112, band=True,
              right_band=None):
    bg, fg = colour_jitter(rng, bg, 8), colour_jitter(rng, fg, 10)
    has_band = band and (region not in _NON_EU_BAND or rng.random() < 0.2)
    left = 0.1 if has_band else 0.04
    right = 0.96
    bands = []
    if right_band:
        bands.append({"side": "right", "frac": 0.1, "color": colour_jitter(rng, EU_BLUE),
                      "text": right_band})
        right = 0.89
    layout = Layout(width, height, bg, [Line(text, (left + 0.02, 0.16, right, 0.86), fg)],
                    border=fg if rng.random() < 0.7 else None, bands=bands)
    if has_band:
        layout.band = {"side": "left", "frac": 0.085, "color": colour_jitter(rng, EU_BLUE),
                       "stars": True, "text": _EU_CODES.get(region, "EU")}
    return layout


def _de(rng):
    district = pick_code(rng, _DE_DISTRICTS)
    n_letters = rng.choice([1, 2]) if len(district) < 3 else 1
    letters = fill(rng, "L" * n_letters)
    n_digits = rng.randint(1, max(1, min(4, 8 - len(district) - n_letters)))
    suffix = rng.choice(["", "", "", "", "E", "H"]) if n_digits < 4 else ""
    return _eu_plate(rng, "eude", f"{district} {letters} {fill(rng, 'D' * n_digits, first_digit='123456789')}{suffix}")


def _simple(region, patterns, **kw):
    def make(rng):
        pattern = rng.choice(patterns)
        return _eu_plate(rng, region, fill(rng, pattern, first_digit=kw.get("first_digit")),
                         bg=kw.get("bg", WHITE), fg=kw.get("fg", BLACK))
    return make


def _fr(rng):
    return _eu_plate(rng, "eufr", fill(rng, "LL-DDD-LL", letters="ABCDEFGHJKLMNPQRSTVWXYZ"),
                     right_band=fill(rng, "DD"))


def _it(rng):
    return _eu_plate(rng, "euit", fill(rng, "LL DDDLL", letters="ABCDEFGHJKLMNPRSTVWXYZ"),
                     right_band=fill(rng, "DD"))


def _es(rng):
    return _eu_plate(rng, "eues", fill(rng, "DDDD LLL", letters="BCDFGHJKLMNPRSTVWXYZ"))


def _nl(rng):
    pattern = rng.choice(["DD-LLL-D", "LL-DDD-L", "D-LLL-DD", "LLL-DD-L", "L-DDD-LL", "DD-LL-DD",
                          "LL-DD-LL"])
    return _eu_plate(rng, "eunl", fill(rng, pattern, letters="BDFGHJKLNPRSTVXZ"), bg=YELLOW)


def _be(rng):
    return _eu_plate(rng, "eube", fill(rng, "D-LLL-DDD", first_digit="12"), fg=(170, 20, 30))


def _pl(rng):
    pattern = rng.choice(["DDDDD", "DDDLL", "DLLDD", "DDDDL", "DDLL"])
    district = rng.choice(_PL_DISTRICTS)
    return _eu_plate(rng, "eupl", district + " " + fill(rng, pattern[: 7 - len(district)]))


def _cz(rng):
    return _eu_plate(rng, "eucz", fill(rng, "DLD DDDD", letters=_CZ_REGIONS, first_digit="123456789"))


def _at(rng):
    district = rng.choice(_AT_DISTRICTS)
    body = fill(rng, rng.choice(["DDDDL", "DDD LL", "DD LLL", "DDDDD"]))
    layout = _eu_plate(rng, "euat", f"{district} {body}")
    layout.bands = [{"side": "top", "frac": 0.1, "color": (200, 30, 40)}]
    return layout


def _ch(rng):
    text = rng.choice(_CH_CANTONS) + " " + fill(rng, "D" * rng.randint(1, 6), first_digit="123456789")
    return _eu_plate(rng, "euch", text, band=False, width=500, height=110)


def _serbo(region, districts, pattern):
    def make(rng):
        body = fill(rng, pattern, letters=_SERBO_LETTERS if rng.random() < 0.5 else "ABCDEFGHJKLMNPRSTVZ")
        return _eu_plate(rng, region, pick_code(rng, districts) + " " + body)
    return make


def _ie(rng):
    year = rng.choice(["12", "151", "152", "191", "192", "201", "221", "231", "08", "99"])
    county = rng.choice(["D", "C", "G", "KY", "L", "LK", "MO", "WX", "WW", "KE", "MH", "T"])
    return _eu_plate(rng, "euie", f"{year}-{county}-{fill(rng, 'D' * rng.randint(1, 5), first_digit='123456789')}")


def _ba(rng):
    return _eu_plate(rng, "euba", fill(rng, "LDD-L-DDD", letters="AEJKMOT"))


def _generic(region):
    def make(rng):
        return _eu_plate(rng, region, fill(rng, rng.choice(["LL DDDD", "LLL DDD", "LL DDD LL", "L DDDDD",
                                                              "LL-DDD-LL", "DDD LLL"])))
    return make


def _uk(rng):
    rear = rng.random() < 0.5
    bg = YELLOW if rear else WHITE
    if rng.random() < 0.85:
        text = fill(rng, "LLDD LLL", letters="ABCDEFGHJKLMNOPRSTUVWXY")
    else:
        text = fill(rng, rng.choice(["LLZ DDDD", "LLL DDDL", "LDDD LLL"]))
    layout = Layout(520, 112, colour_jitter(rng, bg, 8), [], border=None)
    left = 0.04
    if rng.random() < 0.4:
        layout.band = {"side": "left", "frac": 0.085, "color": colour_jitter(rng, EU_BLUE),
                       "stars": rng.random() < 0.5, "text": rng.choice(["GB", "UK"])}
        left = 0.1
    layout.lines = [Line(text, (left + 0.02, 0.15, 0.96, 0.85), BLACK)]
    if rng.random() < 0.25:  # dealer name under the number
        layout.lines[0].box = (left + 0.02, 0.1, 0.96, 0.75)
        layout.lines.append(Line(rng.choice(["MOTORS LTD", "AUTO CENTRE", "CARS OF LEEDS",
                                             "GARAGE 24"]), (0.3, 0.8, 0.7, 0.95), BLACK, reads=False))
    return layout


FORMATS = {
    "eude": [(6, _de)], "eufr": [(3, _fr)], "euit": [(3, _it)], "eues": [(3, _es)],
    "eunl": [(2, _nl)], "eube": [(2, _be)], "eupl": [(3, _pl)], "eucz": [(2, _cz)],
    "eusk": [(1, _simple("eusk", ["LL-DDDLL", "LL DDDLL"]))], "euat": [(2, _at)],
    "euch": [(2, _ch)], "euhr": [(2, _serbo("euhr", _HR_DISTRICTS, "DDDD-LL"))],
    "eurs": [(2, _serbo("eurs", _RS_DISTRICTS, "DDD-LL"))],
    "eusi": [(2, _serbo("eusi", _SI_DISTRICTS, "LL-DDD"))], "euba": [(1, _ba)],
    "euse": [(2, _simple("euse", ["LLL DDD", "LLL DDL"]))],
    "eufi": [(2, _simple("eufi", ["LLL-DDD", "LL-DDD"]))],
    "eudk": [(2, _simple("eudk", ["LL DD DDD"]))], "euno": [(2, _simple("euno", ["LL DDDDD"]))],
    "eupt": [(2, _simple("eupt", ["LL-DD-LL", "DD-DD-LL", "DD-LL-DD"]))],
    "euro": [(2, _simple("euro", ["LL DD LLL", "B DDD LLL"]))],
    "eubg": [(1, _simple("eubg", ["LL DDDD LL", "L DDDD LL"]))],
    "euhu": [(2, _simple("euhu", ["LLL-DDD", "LL LL-DDD"]))], "euie": [(2, _ie)],
    "eulu": [(1, _simple("eulu", ["LL DDDD", "DDDDD"]))],
    "eugr": [(1, _simple("eugr", ["LLL-DDDD"]))],
    "ukuk": [(6, _uk)],
}
for _code in ["eual", "eucy", "euis", "euli", "eumc", "eume", "eumk", "eumt", "eusm", "euad", "euax"]:
    FORMATS[_code] = [(0.5, _generic(_code))]
