"""The v17 plate text reader: `tv_anpr_ocr_v17(model, region, backend="auto")`, and
`REGION_MAPPING`, the region names and codes the reader resolves."""
from ._native import REGION_MAPPING, tv_anpr_ocr_v17, tv_anpr_ocr_v17_base

__all__ = ["tv_anpr_ocr_v17"]
