"""The plate reader factory by model generation: `tv_anpr_ocr(model, region, version="v17")`."""
from ._native import tv_anpr_ocr

__all__ = ["tv_anpr_ocr"]
