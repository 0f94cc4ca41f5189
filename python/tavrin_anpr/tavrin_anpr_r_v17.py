"""The v17 plate text reader: `tv_anpr_ocr_v17(model, region, backend="auto")`."""
from ._native import tv_anpr_ocr_v17, tv_anpr_ocr_v17_base

__all__ = ["tv_anpr_ocr_v17"]
