"""Synthetic licence plates: formats of many regions, fonts from Debian packages, degradations.

    rng = random.Random(7)
    sample = render_plate(rng, "eude")           # clean plate, its text and region
    crop = degrade(rng, sample.image)            # what a detector box would cut out of a photo

The drawing modules need Pillow, NumPy and OpenCV; they load on first use, so the character
lists in plates.charsets stay importable without them.
"""
__all__ = ["render_plate", "degrade", "small_tight_crop", "PlateSample", "REGIONS", "REGION_WEIGHTS",
           "region_weights", "pick_region"]


def __getattr__(name):
    if name in ("degrade", "small_tight_crop"):
        from . import degradations
        return getattr(degradations, name)
    if name in ("render_plate", "PlateSample", "REGIONS", "REGION_WEIGHTS", "region_weights", "pick_region"):
        from . import render
        return getattr(render, name)
    raise AttributeError(name)
