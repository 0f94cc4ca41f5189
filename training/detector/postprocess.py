"""The detector's post-processing in NumPy, as the C++ detector does it: keep rows with
score >= threshold, turn them into pixel boxes clamped to the picture, drop empty ones,
then greedy non-maximum suppression at IoU 0.5. Used to measure models from Python."""
import numpy as np


def iou_matrix(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """IoU of every box in a (N x 4) with every box in b (M x 4), [x1, y1, x2, y2]."""
    if len(a) == 0 or len(b) == 0:
        return np.zeros((len(a), len(b)))
    x1 = np.maximum(a[:, None, 0], b[None, :, 0])
    y1 = np.maximum(a[:, None, 1], b[None, :, 1])
    x2 = np.minimum(a[:, None, 2], b[None, :, 2])
    y2 = np.minimum(a[:, None, 3], b[None, :, 3])
    inter = np.clip(x2 - x1, 0, None) * np.clip(y2 - y1, 0, None)
    area_a = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    area_b = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    return inter / np.maximum(area_a[:, None] + area_b[None, :] - inter, 1e-9)


def nms(boxes: np.ndarray, scores: np.ndarray, iou_thres: float) -> list[int]:
    order = np.argsort(-scores, kind="stable")
    keep = []
    while len(order):
        i = order[0]
        keep.append(int(i))
        if len(order) == 1:
            break
        ious = iou_matrix(boxes[i:i + 1], boxes[order[1:]])[0]
        order = order[1:][ious < iou_thres]
    return keep


def postprocess(rows: np.ndarray, width: int, height: int, conf_thres=0.25, iou_thres=0.5):
    """rows: N x 5 [cx, cy, w, h, score] in fractions of the input. Returns (boxes, scores)."""
    rows = rows.astype(np.float32)
    rows = rows[rows[:, 4] >= np.float32(conf_thres)]
    cx, cy, w, h = (rows[:, k].astype(np.float64) for k in range(4))
    boxes = np.stack([(cx - w * 0.5) * width, (cy - h * 0.5) * height,
                      (cx + w * 0.5) * width, (cy + h * 0.5) * height], axis=1).astype(np.float32)
    limits = np.array([width, height, width, height], np.float32)
    boxes = np.minimum(boxes, limits)
    boxes = np.where(boxes > 0, boxes, np.float32(0))
    ok = (boxes[:, 2] > boxes[:, 0]) & (boxes[:, 3] > boxes[:, 1])
    boxes, scores = boxes[ok], rows[ok, 4]
    if len(boxes) == 0:
        return boxes.reshape(0, 4), scores
    keep = nms(boxes, scores, iou_thres)
    return boxes[keep], scores[keep]
