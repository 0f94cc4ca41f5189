"""Synthetic licence plates: formats of many regions, fonts from Debian packages, degradations.

    rng = random.Random(7)
    sample = render_plate(rng, "eude")           # clean plate, its text and region
    crop = degrade(rng, sample.image)            # what a detector box would cut out of a photo

The drawing modules need Pillow, NumPy and OpenCV; they load on first use, so the character
lists in plates.charsets stay importable without them.
"""
__all__ = ["render_plate", "degrade", "PlateSample", "REGIONS", "REGION_WEIGHTS"]


def __getattr__(name):
    if name == "degrade":
        from .degradations import degrade
        return degrade
    if name in ("render_plate", "PlateSample", "REGIONS", "REGION_WEIGHTS"):
        from . import render
        return getattr(render, name)
    raise AttributeError(name)
