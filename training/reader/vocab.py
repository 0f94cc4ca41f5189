"""The reader's vocabulary, its per-region character lists and the configuration file.

Class indices 0, 1 and 2 yield no text (0 pads, 1 is the blank of the auxiliary CTC loss,
2 is unused) and index 3 ends a plate. Characters follow from index 4 on, in the fixed order
of plates.charsets; multi-character tokens (Korean and Japanese place names) come last.
"""
from plates.charsets import (CHINA_LATIN, CHINA_PROVINCES, CHINA_SPECIALS, DIGITS, HANGUL_SYLLABLES,
                             JAPAN_KANA, JAPAN_PLACES, KOREAN_REGIONS, LATIN, LATIN_EXTRA,
                             MULTI_CHARACTER_TOKENS, SINGLE_CHARACTER_GROUPS)

PAD, BLANK, UNUSED, END = 0, 1, 2, 3
SPECIALS = ["", "", "", ""]

VOCAB = SPECIALS + [c for group in SINGLE_CHARACTER_GROUPS for c in group] + MULTI_CHARACTER_TOKENS
INDEX = {token: i for i, token in enumerate(VOCAB)}
assert len(INDEX) == len(VOCAB) - 3, "vocabulary entries must be unique"

_EU_CODES = ["euad", "eual", "euat", "euax", "euba", "eube", "eubg", "euch", "eucy", "eucz", "eude",
             "eudk", "eues", "eufi", "eufr", "eugr", "euhr", "euhu", "euie", "euis", "euit", "euli",
             "eulu", "eumc", "eume", "eumk", "eumt", "eunl", "euno", "eupl", "eupt", "euro", "eurs",
             "euse", "eusi", "eusk", "eusm"]
_LATIN_PLATES = DIGITS + LATIN
_FORMER_USSR_CODES = ["exussram", "exussraz", "exussrby", "exussree", "exussrge", "exussrkg",
                      "exussrkz", "exussrlt", "exussrlv", "exussrmd", "exussrru", "exussrsu",
                      "exussrtj", "exussrua", "exussruz"]
# Russian, Ukrainian and Belarusian plates letter only the Cyrillic letters that look Latin,
# which the reader reads as their Latin twins; the other former-USSR countries use Latin.
_FORMER_USSR_LETTERS = {"exussrru": DIGITS + "ABEKMHOPCTYX",
                        "exussrua": DIGITS + "ABEIKMHOPCTX", "exussrby": DIGITS + "ABEIKMHOPCTX"}
_ASIA_CODES = ["asiaae", "asiabh", "asiaid", "asiail", "asiaiq", "asiair", "asiakh", "asiala",
               "asiamn", "asiamy", "asiaps", "asiaqa", "asiasa", "asiasg", "asiath", "asiatr",
               "asiavn"]
# Israeli, Qatari and Bahraini private plates carry digits only.
_DIGIT_ONLY_ASIA = ("asiail", "asiaqa", "asiabh")

# Characters each region's plates carry; the reader masks its decoding to these.
REGION_CHARACTERS = {
    "euplus": [DIGITS + LATIN + LATIN_EXTRA],
    "na": [_LATIN_PLATES],
    "korea": [DIGITS + HANGUL_SYLLABLES, KOREAN_REGIONS],
    "china": [DIGITS + CHINA_LATIN + CHINA_PROVINCES + CHINA_SPECIALS],
    "japan": [DIGITS + JAPAN_KANA, JAPAN_PLACES],
    **{code: [_LATIN_PLATES + ("ÄÖÜ" if code == "eude" else "ČĆŠŽĐ" if code in
                                ("euhr", "eurs", "eusi", "euba") else "")] for code in _EU_CODES},
    "ukuk": [_LATIN_PLATES],
    "northamericaus": [_LATIN_PLATES], "northamericaca": [_LATIN_PLATES],
    "northamericamx": [_LATIN_PLATES],
    "southamericabr": [_LATIN_PLATES], "southamericaar": [_LATIN_PLATES],
    "oceaniaau": [_LATIN_PLATES], "oceanianz": [_LATIN_PLATES],
    "chinahk": [_LATIN_PLATES],
    **{code: [_FORMER_USSR_LETTERS.get(code, _LATIN_PLATES)] for code in _FORMER_USSR_CODES},
    **{code: [DIGITS if code in _DIGIT_ONLY_ASIA else _LATIN_PLATES] for code in _ASIA_CODES},
    "africaeg": [_LATIN_PLATES], "africama": [_LATIN_PLATES],
    "ukgg": [_LATIN_PLATES], "ukgi": [_LATIN_PLATES], "ukje": [_LATIN_PLATES],
    # The region groups a caller can choose: each the union of its countries' characters,
    # written out so that the list does not depend on which countries a model names.
    "eu": [DIGITS + LATIN + LATIN_EXTRA],
    "exussr": [_LATIN_PLATES], "asia": [_LATIN_PLATES], "africa": [_LATIN_PLATES],
    "oceania": [_LATIN_PLATES], "southamerica": [_LATIN_PLATES], "uk": [_LATIN_PLATES],
}


def _indices(groups):
    tokens = []
    for group in groups:
        tokens.extend(group)  # a string yields characters, a list yields its tokens
    return sorted({INDEX[t] for t in tokens} | {END})


NATIONAL_MAPPINGS = {code: _indices(groups) for code, groups in REGION_CHARACTERS.items()}

# Longest tokens first, so a place name is read as one token and not as its characters.
_BY_LENGTH = sorted((t for t in VOCAB if t), key=len, reverse=True)
_MAX_TOKEN = max(len(t) for t in _BY_LENGTH)


def tokenize(text: str) -> list:
    """Class indices of a plate text, greedy longest match; raises on a character not in VOCAB."""
    out, i = [], 0
    while i < len(text):
        for n in range(min(_MAX_TOKEN, len(text) - i), 0, -1):
            idx = INDEX.get(text[i:i + n])
            if idx is not None and idx > END:
                out.append(idx)
                i += n
                break
        else:
            raise ValueError(f"character {text[i]!r} of {text!r} is not in the vocabulary")
    return out


def detokenize(indices) -> str:
    return "".join(VOCAB[i] for i in indices if END < i < len(VOCAB))


def make_config(input_size, max_seq_length: int) -> dict:
    """The reader configuration. Images go in as RGB 0..1; the network normalises them itself,
    so "mean" and "std" are the identity."""
    return {
        "vocab": VOCAB,
        "national_mappings": NATIONAL_MAPPINGS,
        "mean": [0.0, 0.0, 0.0],
        "std": [1.0, 1.0, 1.0],
        "input_size": [int(input_size[0]), int(input_size[1])],
        "max_seq_length": int(max_seq_length),
        "input_format": "RGB, 0..1, bilinear stretch of the crop to input_size; normalised inside the model",
    }
