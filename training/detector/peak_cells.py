"""Where the heat-map peaks on small plates, and how well the box decoded there fits.

  cd training/detector && /usr/bin/python3 peak_cells.py --weights CKPT [--scenes FOLDER ...]

For each plate of 6-32 input pixels at 640 (the held-out scenes by default) it finds the
highest heat-map cell among the plate's centre cell and its eight neighbours (the cell the
detector would keep), and prints, by width, how often that peak is not the centre cell and
the IoU with the plate of the box decoded at the centre cell and at the peak. A box
beside a small plate ("box off" in miss_analysis.py) comes from one of the two: a poor
box at the centre cell, or a peak on a neighbour whose box is poor.
"""
import argparse
from pathlib import Path

import numpy as np
import torch
from PIL import Image

from data import MIN_PLATE_PX, load_index, stretch
from evaluate import CACHE
from model import decode
from postprocess import iou_matrix
from stored_net import load_net

SIZE = 640
BANDS = [(MIN_PLATE_PX, 16.0), (16.0, 32.0)]


def peak_fit(raw: torch.Tensor, plate) -> tuple[bool, float, float]:
    """(peak off the centre cell, IoU at the centre cell, IoU at the peak) for one plate
    [x1, y1, x2, y2] in input pixels, from a head map 1 x 5 x G x G of an input of SIZE."""
    g = raw.shape[-1]
    stride = SIZE / g
    x1, y1, x2, y2 = plate
    j, i = int((x1 + x2) / 2 / stride), int((y1 + y2) / 2 / stride)
    i0, j0 = max(0, i - 1), max(0, j - 1)
    window = raw[0, 0, i0:i + 2, j0:j + 2]
    pi, pj = divmod(int(torch.argmax(window)), window.shape[1])
    pi, pj = pi + i0, pj + j0
    rows = decode(raw)[0].numpy()[:, :4] * SIZE
    corners = np.concatenate([rows[:, :2] - rows[:, 2:] / 2, rows[:, :2] + rows[:, 2:] / 2], 1)
    fits = iou_matrix(corners[[i * g + j, pi * g + pj]], np.array([plate], float))[:, 0]
    return (pi, pj) != (i, j), float(fits[0]), float(fits[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", required=True, help="a checkpoint or weights file")
    ap.add_argument("--scenes", action="append", help="scene folders (default: the held-out set)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    net = load_net(Path(args.weights))
    for folder in args.scenes or [str(CACHE / "heldout")]:
        found = []
        for path, rec in load_index(Path(folder)):
            W, H = rec["size"]
            plates = [[b[0] * SIZE / W, b[1] * SIZE / H, b[2] * SIZE / W, b[3] * SIZE / H]
                      for b in rec["boxes"]]
            plates = [p for p in plates if BANDS[0][0] <= p[2] - p[0] < BANDS[-1][1]]
            if not plates:
                continue
            x = np.asarray(stretch(Image.open(path), SIZE), np.float32) / 255.0
            with torch.no_grad():
                raw = net(torch.from_numpy(x).permute(2, 0, 1)[None])
            found += [(p[2] - p[0], *peak_fit(raw, p)) for p in plates]
        r = np.array(found, float).reshape(-1, 4)
        print(f"== {folder} at {SIZE}")
        for lo, hi in BANDS:
            band = r[(r[:, 0] >= lo) & (r[:, 0] < hi)]
            off = band[band[:, 1] == 1]
            if not len(band):
                continue
            print(f"  {lo:.0f}-{hi:.0f} px: {len(band)} plates, peak off the centre cell "
                  f"{100 * len(off) / len(band):.0f} %; IoU at the centre cell median "
                  f"{np.median(band[:, 2]):.3f} ({100 * np.mean(band[:, 2] >= 0.5):.0f} % at 0.5), "
                  f"at the peak {np.median(band[:, 3]):.3f} ({100 * np.mean(band[:, 3] >= 0.5):.0f} %)"
                  + (f"; where the peak is off: at the peak {np.median(off[:, 3]):.3f} "
                     f"({100 * np.mean(off[:, 3] >= 0.5):.0f} %)" if len(off) else ""))


if __name__ == "__main__":
    main()
