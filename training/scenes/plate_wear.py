"""Wear on a plate before it goes on its vehicle: road dirt, fading, glare and blotches.

Plates from the renderer are new and crisp (near-white ground, black print); plates on
real cars are often dull, dirty towards the bottom or half lit by a reflection, and the
detector scored such real plates low."""
import random

import cv2
import numpy as np
from PIL import Image

DIRT_COLOURS = [(120, 100, 75), (95, 90, 85), (140, 130, 110), (70, 65, 60), (160, 150, 140)]


def _ramp(rng: random.Random, h: int, w: int) -> np.ndarray:
    """0..1 across the plate in a random direction, e.g. dirt heavier at the bottom."""
    angle = rng.uniform(0, 2 * np.pi)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    t = (xs / max(1, w - 1) - 0.5) * np.cos(angle) + (ys / max(1, h - 1) - 0.5) * np.sin(angle)
    return np.clip(t + 0.5, 0, 1)


def wear_plate(rng: random.Random, plate: Image.Image) -> Image.Image:
    """A worn copy of an RGB plate picture, same size: the print keeps its place but
    loses contrast against the ground."""
    arr = np.asarray(plate.convert("RGB"), dtype=np.float32)
    h, w = arr.shape[:2]
    # dirt or fading: the whole plate drawn towards one dull colour, evenly or in a ramp
    dirt = np.array(rng.choice(DIRT_COLOURS), np.float32) * rng.uniform(0.8, 1.2)
    amount = rng.uniform(0.1, 0.45)
    mix = np.full((h, w), amount, np.float32)
    if rng.random() < 0.5:
        mix *= 0.3 + 0.7 * _ramp(rng, h, w)
    arr = arr * (1 - mix[..., None]) + dirt * mix[..., None]
    if rng.random() < 0.3:  # blotches of mud
        spots = np.zeros((h, w), np.float32)
        for _ in range(rng.randint(1, 5)):
            centre = (rng.randint(0, w - 1), rng.randint(0, h - 1))
            axes = (max(1, int(w * rng.uniform(0.03, 0.15))), max(1, int(h * rng.uniform(0.1, 0.4))))
            cv2.ellipse(spots, centre, axes, rng.uniform(0, 180), 0, 360, rng.uniform(0.3, 0.7), -1)
        spots = cv2.GaussianBlur(spots, (0, 0), max(1.0, h * 0.05))[..., None]
        arr = arr * (1 - spots) + dirt * 0.7 * spots
    if rng.random() < 0.25:  # a reflection washing out part of the plate
        glare = _ramp(rng, h, w) ** rng.uniform(1.5, 4) * rng.uniform(0.3, 0.7)
        arr = arr * (1 - glare[..., None]) + 255 * glare[..., None]
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8))
