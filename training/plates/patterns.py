"""Random plate strings from compact patterns: L = letter, D = digit, X = either, others literal."""
import random

from .charsets import DIGITS, LATIN


def fill(rng: random.Random, pattern: str, letters: str = LATIN, digits: str = DIGITS,
         first_digit: str | None = None) -> str:
    out = []
    for i, p in enumerate(pattern):
        if p == "L":
            out.append(rng.choice(letters))
        elif p == "D":
            pool = first_digit if (first_digit and not any(c in DIGITS for c in out)) else digits
            out.append(rng.choice(pool))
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
