"""Box geometry shared by the detector: non-maximum suppression and intersection over union."""
from ._native import compute_iou, nms

__all__ = ["nms", "compute_iou"]
