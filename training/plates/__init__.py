"""Synthetic licence plates: formats of many regions, fonts from Debian packages, degradations.

    rng = random.Random(7)
    sample = render_plate(rng, "eude")           # clean plate, its text and region
    crop = degrade(rng, sample.image)            # what a detector box would cut out of a photo
"""
from .degrade import degrade
from .render import REGIONS, REGION_WEIGHTS, PlateSample, render_plate

__all__ = ["render_plate", "degrade", "PlateSample", "REGIONS", "REGION_WEIGHTS"]
