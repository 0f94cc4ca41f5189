"""Fonts for scene text (signs, badges, stickers), from Debian font packages that
scripts/setup.sh installs: fonts-dejavu-core/-extra, fonts-liberation(2),
fonts-urw-base35, fonts-open-sans."""
import functools
import glob

_FONT_GLOBS = [
    "/usr/share/fonts/truetype/dejavu/*.ttf",
    "/usr/share/fonts/truetype/liberation2/*.ttf",
    "/usr/share/fonts/truetype/liberation/*.ttf",
    "/usr/share/fonts/opentype/urw-base35/*.otf",
    "/usr/share/fonts/truetype/open-sans/*.ttf",
]


@functools.lru_cache(maxsize=1)
def font_paths() -> list[str]:
    paths = []
    for pattern in _FONT_GLOBS:
        paths.extend(sorted(glob.glob(pattern)))
    # Symbol fonts draw no letters.
    paths = [p for p in paths if "Symbol" not in p and "D050000L" not in p and "MathTeX" not in p]
    if not paths:
        raise RuntimeError("no scene fonts found: run scripts/setup.sh --training")
    return paths
