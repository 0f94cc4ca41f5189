"""Perspective warps of RGBA layers, and where given points land after the warp."""
import numpy as np
from PIL import Image


def homography(src, dst) -> np.ndarray:
    """3x3 matrix mapping the four src points onto the four dst points."""
    a, b = [], []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y]); b.append(v)
    h = np.linalg.solve(np.array(a, dtype=np.float64), np.array(b, dtype=np.float64))
    return np.append(h, 1.0).reshape(3, 3)


def apply(h: np.ndarray, points) -> np.ndarray:
    p = np.asarray(points, dtype=np.float64)
    q = np.c_[p, np.ones(len(p))] @ h.T
    return q[:, :2] / q[:, 2:3]


def warp_layer(layer: Image.Image, dst_quad, out_size):
    """Warps an RGBA layer so its corners land on dst_quad (tl, tr, br, bl) in a canvas of
    out_size; returns (warped layer, forward homography)."""
    w, h = layer.size
    src = [(0, 0), (w, 0), (w, h), (0, h)]
    fwd = homography(src, dst_quad)
    inv = np.linalg.inv(fwd)
    inv = inv / inv[2, 2]
    warped = layer.transform(out_size, Image.PERSPECTIVE, tuple(inv.flatten()[:8]),
                             Image.BILINEAR)
    return warped, fwd


def view_quad(rng, w, h, x, y, scale, yaw, pitch, roll):
    """Destination quad of a w x h layer placed with its top-left near (x, y): scaled, then
    seen slightly from the side (yaw: one vertical edge shorter), from above or below
    (pitch: top edge narrower or wider) and tilted (roll, radians)."""
    sw, sh = w * scale, h * scale
    left_h = sh * (1 - max(0.0, yaw))
    right_h = sh * (1 - max(0.0, -yaw))
    width = sw * (1 - abs(yaw) * 0.6)
    top_in = sw * pitch * 0.5
    quad = np.array([
        [top_in, (sh - left_h) / 2], [width - top_in, (sh - right_h) / 2],
        [width, (sh + right_h) / 2], [0, (sh + left_h) / 2]], dtype=np.float64)
    c, s = np.cos(roll), np.sin(roll)
    centre = quad.mean(axis=0)
    quad = (quad - centre) @ np.array([[c, s], [-s, c]]) + centre
    jitter = rng.uniform(0, 0.01) * sw
    quad += np.array([[rng.uniform(-jitter, jitter) for _ in range(2)] for _ in range(4)])
    return quad + np.array([x, y])
