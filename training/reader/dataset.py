"""Endless stream of synthetic training crops for the reader, and the crop preprocessing.

Preprocessing is the reader's: a plain bilinear stretch of the crop to the input size
(Pillow's BILINEAR), RGB, divided by 255. Each worker draws from its own seeded generator;
the degradation strength follows a shared curriculum value set by the training loop.
"""
import random

import numpy as np
import torch
from PIL import Image
from torch.utils.data import IterableDataset, get_worker_info

from plates import degrade, pick_region, region_weights, render_plate, small_tight_crop
from plates.real_look import TWO_ROW_SHARE
from reader.vocab import END, tokenize

IGNORE = -100

# Family mix of the training stream. Japan (90 place names, 42 kana) and China learn slowest,
# so they get more than the default draw of plates.render, which the validation sets keep.
TRAINING_SHARE = {
    "europe": 0.19, "ukuk": 0.05, "northamerica": 0.08, "southamerica": 0.09, "oceania": 0.04,
    "korea": 0.14, "china": 0.18, "chinahk": 0.03, "japan": 0.20,
}
CJK_FAMILIES = ("korea", "china", "japan")


def family_mix(latin_scale=1.0):
    """TRAINING_SHARE with the Latin-script families' shares scaled by `latin_scale` and the
    whole renormalised: when real crops (all Latin-script plates) fill part of each batch, the
    synthetic part can lean towards the Korean, Chinese and Japanese plates that only it has."""
    mix = {f: w * (1.0 if f in CJK_FAMILIES else latin_scale) for f, w in TRAINING_SHARE.items()}
    total = sum(mix.values())
    return {f: w / total for f, w in mix.items()}


# Share of crops that are small tight thumbnails instead of loose detector boxes; Chinese
# plates get more, as their data sets hand over small fixed-size crops (94x24).
SMALL_TIGHT_SHARE = 0.2
SMALL_TIGHT_SHARE_CHINA = 0.45
# Share of letter and digit positions drawn from look-alike characters (8/B, 0/O/D, 1/I, ...).
LOOKALIKE_SHARE = 0.25
# Share of plates whose lettering is bent by a smooth random field: real plate faces differ
# from every face Debian has, so the reader must learn characters, not one face's letterforms.
WARP_SHARE = 0.4
# Share of the older grey Brazilian plates lettered in cells whose O and 0 are drawn as the
# plate face draws them, as rounded rectangles (real ones were read as D).
SQUARE_SHARE = 0.5
# Share of those plates that draw D from the same outline with square left corners, so that
# only the left corners tell O from D (real ones were still read as D after run 10, 12 of 114,
# while synthetic O in Debian faces rarely was). First used in run 11.
SQUARE_D_SHARE = 0.5
# Share of the cell-lettered plates with an M that draw it with its middle strokes meeting high
# (real Chinese plates' M was read as H in 58 of 62 crops; no Debian face draws it so).
HIGH_M_SHARE = 0.7
# Share of letter positions and district codes of the regions with Ä Ö Ü Č Ć Š Ž Đ drawn with
# them (about 2.2x as many marked letters): the run-7 reader dropped the mark on half the
# plates that carry one, even large and sharp ones (Š read as S). First used after run 8.
MARKED_SHARE = 0.5
# Share of the cell-lettered plates with a G or a 6 that draw both from one rounded rectangle,
# told apart by the bar alone (real Chinese plates' G was read as 6 in 35 of 71 crops, while
# synthetic G in Debian faces almost never was). First used in run 9.
G6_SHARE = 0.5
# Script characters (Hangul, kana, Han) drawn from larger pools of faces (fonts.MORE_FACES):
# the CJK errors on held-out fonts sit in these characters and scatter over many pairs,
# rather than a few look-alikes, as a font gap does. First used in run 10.
MORE_FACES = True
# Share of the plates with Hangul, kana or Han whose script characters each get their own
# shear, width, slight turn and stroke weight (layout.jitter_glyph): the unseen faces' script
# tokens stay the largest error, and the few Debian faces give few letterforms. First used in
# run 12.
GLYPH_SHARE = 0.5
# Share of the cell-lettered plates with Han characters that narrow them into their cells with
# balanced strokes (layout.balanced_narrow): squeezing a square face thins its upright strokes,
# while a plate face made for the narrow cell draws them about as wide as the horizontal ones.
# First used in run 14.
BALANCE_SHARE = 0.5
# Share of the cell-lettered plates with Han characters that draw them in a condensed face made
# for narrow columns (fonts.PLATE_HAN, set upright): the province character of Chinese plates is
# such a face, while every other Debian Han face is square and gets squeezed. Run 16 drew it on
# 0.4 of them: the synthetic Chinese figures rose a little and the real Chinese crops fell, so
# new runs leave it out (set 0.4 to resume run 16 as it began).
PLATE_HAN_SHARE = 0.0
# Share of the training plates dressed as real plates are (plates/real_look.py): coats of arms
# and stickers between the character groups of European plates, square two-row European plates,
# pictures behind North American lettering. Real crops showed them read as letters (a leading W
# or H, a character written twice) and square plates read at 12 %. First used in run 18.
REAL_LOOK_SHARE = 0.5
# Loss weight of the small or blurred crops against the others (1 = all alike): most held-out
# errors sit in plates under 100 px wide or blurred by over 4 % of their height, while large
# sharp crops read about 96 %. Weighing them moves no random draw. Run 15 weighed them 2.0,
# which did not lift them, so new runs weigh all crops alike (set 2.0 to resume run 15).
TAIL_WEIGHT = 1.0
TAIL_WIDTH = 100
TAIL_BLUR = 0.04


def preprocess(crop: Image.Image, input_size) -> np.ndarray:
    """RGB crop -> float32 [3, H, W] in 0..1, exactly as the reader prepares it."""
    h, w = input_size
    resized = crop.convert("RGB").resize((w, h), Image.BILINEAR)
    return (np.asarray(resized, np.float32) / 255.0).transpose(2, 0, 1).copy()


def is_tail(record: dict, crop_width: int) -> bool:
    """Whether degrade's record describes a small or blurred plate: under TAIL_WIDTH pixels
    wide in the finished crop (a thumbnail shrinks it), or a Gaussian or motion blur over
    TAIL_BLUR of the plate's height (both measured before any shrink, so their ratio holds)."""
    width = record["plate_w"] * crop_width / record["crop_w"]
    # A line of k pixels spreads like a Gaussian of sigma k / sqrt(12).
    blur = max(record["blur_sigma"], record["motion_blur"] / 12 ** 0.5)
    return width < TAIL_WIDTH or blur > TAIL_BLUR * record["plate_h"]


def encode_target(text: str, slots: int):
    tokens = tokenize(text)
    if len(tokens) >= slots:
        raise ValueError(f"plate text {text!r} needs more than {slots - 1} slots")
    slot_target = np.full(slots, IGNORE, np.int64)
    slot_target[: len(tokens)] = tokens
    slot_target[len(tokens)] = END
    return slot_target, tokens


class SyntheticPlates(IterableDataset):
    def __init__(self, input_size, slots, seed, strength, crops_per_plate=2, max_tokens=14,
                 split="train", real_look_share=REAL_LOOK_SHARE, latin_scale=1.0,
                 two_row_share=TWO_ROW_SHARE, china_small_share=SMALL_TIGHT_SHARE_CHINA):
        self.input_size, self.slots, self.seed = input_size, slots, seed
        self.china_small_share = china_small_share
        self.two_row_share = two_row_share
        self.real_look_share, self.latin_scale = real_look_share, latin_scale
        self.strength = strength  # multiprocessing.Value shared with the training loop
        self.crops_per_plate, self.max_tokens, self.split = crops_per_plate, max_tokens, split

    def __iter__(self):
        info = get_worker_info()
        rng = random.Random(self.seed * 1009 + (info.id if info else 0))
        weights = region_weights(family_mix(self.latin_scale))
        while True:
            sample = render_plate(rng, pick_region(rng, weights), split=self.split,
                                  lookalike_share=LOOKALIKE_SHARE, warp_share=WARP_SHARE,
                                  square_share=SQUARE_SHARE, high_m_share=HIGH_M_SHARE,
                                  marked_share=MARKED_SHARE, g6_share=G6_SHARE,
                                  more_faces=MORE_FACES and self.split == "train",
                                  square_d_share=SQUARE_D_SHARE, glyph_share=GLYPH_SHARE,
                                  balance_share=BALANCE_SHARE, plate_han_share=PLATE_HAN_SHARE,
                                  real_look_share=self.real_look_share,
                                  two_row_share=self.two_row_share)
            small_share = self.china_small_share if sample.region == "china" else SMALL_TIGHT_SHARE
            slot_target, tokens = encode_target(sample.text, self.slots)
            ctc = np.zeros(self.max_tokens, np.int64)
            ctc[: len(tokens)] = tokens
            for _ in range(self.crops_per_plate):
                # Mostly the current curriculum level, sometimes easier crops.
                s = self.strength.value * (1.0 if rng.random() < 0.8 else rng.random())
                rec = {}
                if rng.random() < small_share:
                    crop = small_tight_crop(rng, sample.image, strength=s, record=rec)
                else:
                    crop = degrade(rng, sample.image, strength=s, record=rec)
                weight = TAIL_WEIGHT if is_tail(rec, crop.width) else 1.0
                yield (torch.from_numpy(preprocess(crop, self.input_size)), torch.from_numpy(slot_target),
                       torch.from_numpy(ctc), len(tokens), weight)


def fixed_set(n, input_size, slots, seed, split="heldout", strength=1.0, regions=None, raw=False,
              details=None, degrade_options=None):
    """A reproducible list of (image tensor, text, region) for validation; with raw=True the
    first entry is the crop itself (a PIL picture) instead of its tensor. A list given as
    `details` receives what each crop's degradation drew (degradations.degrade's record);
    `degrade_options` go to degrade (e.g. a smallest plate width and a blur cap)."""
    rng = random.Random(seed)
    out = []
    for i in range(n):
        region = regions[i % len(regions)] if regions else None
        sample = render_plate(rng, region, split=split)
        rec = {"lines": sample.lines}
        crop = degrade(rng, sample.image, strength=strength, record=rec, **(degrade_options or {}))
        if details is not None:
            details.append(rec)
        out.append((crop if raw else torch.from_numpy(preprocess(crop, input_size)), sample.text, sample.region))
    return out
