"""Random plate strings from compact patterns: L = letter, D = digit, X = either, others literal."""
import contextvars
import random

from .charsets import DIGITS, LATIN, LATIN_EXTRA

# Characters that readers confuse on worn or blurred plates (8/B, 0/O/D/Q, 1/I, 5/S, 2/Z, 6/G).
LOOKALIKE_LETTERS = "BDOQISZGE"
LOOKALIKE_DIGITS = "801526"

# Province characters of Chinese plates that the reader confused most (dense strokes that
# blur into one another on small crops; measured on synthetic crops of run 4).
HARD_PROVINCES = "赣豫藏新陕津冀粤渝蒙皖琼"

# Share of letter, digit and province positions drawn from the look-alikes instead of the whole
# set. Training data raises it (render_plate's lookalike_share); zero leaves every draw as it was.
lookalike_share = contextvars.ContextVar("lookalike_share", default=0.0)

# Share of letter positions and district codes drawn from those with marks (Ä Ö Ü Č Ć Š Ž Đ)
# where the region has any: they are rare on plates, and a reader that seldom sees them reads
# Š as S even when the caron is plain to see. Zero (the default) leaves every draw as it was.
marked_share = contextvars.ContextVar("marked_share", default=0.0)


def pick(rng, pool, lookalikes):
    share = lookalike_share.get()
    if share > 0 and rng.random() < share:
        narrowed = [c for c in pool if c in lookalikes]
        if narrowed:
            return rng.choice(narrowed)
    if marked_share.get() > 0:
        marked = [c for c in pool if c in LATIN_EXTRA]
        if marked and rng.random() < marked_share.get():
            return rng.choice(marked)
    return rng.choice(pool)


def pick_code(rng, codes):
    """A district code; marked_share of the draws come from the codes with marked letters."""
    if marked_share.get() > 0:
        marked = [c for c in codes if any(ch in LATIN_EXTRA for ch in c)]
        if marked and rng.random() < marked_share.get():
            return rng.choice(marked)
    return rng.choice(codes)


def fill(rng: random.Random, pattern: str, letters: str = LATIN, digits: str = DIGITS,
         first_digit: str | None = None) -> str:
    out = []
    for i, p in enumerate(pattern):
        if p == "L":
            out.append(pick(rng, letters, LOOKALIKE_LETTERS))
        elif p == "D":
            pool = first_digit if (first_digit and not any(c in DIGITS for c in out)) else digits
            out.append(pick(rng, pool, LOOKALIKE_DIGITS))
        elif p == "X":
            out.append(rng.choice(letters + digits))
        else:
            out.append(p)
    return "".join(out)


def colour_jitter(rng: random.Random, rgb, amount: int = 12):
    return tuple(max(0, min(255, c + rng.randint(-amount, amount))) for c in rgb)


WHITE = (238, 238, 232)
BLACK = (22, 22, 22)
YELLOW = (245, 200, 20)
EU_BLUE = (20, 50, 150)
