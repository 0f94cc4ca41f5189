"""Tavrin ANPR: licence-plate detection and reading with the v17 models.

    import tavrin_anpr
    detector = tavrin_anpr.tv_anpr_detector_v17("640p_fp32")
    reader = tavrin_anpr.tv_anpr_ocr_v17("fp32", "eup")
    result = tavrin_anpr.tavrin_anpr_from_image_file(detector, reader, "scene.jpg")
"""
from ._version import __version__
from .region_alias_table import normalize_region_alias, to_api_region, to_internal_region
from .tavrin_anpr_d_v17 import tv_anpr_detector_v17
from .tavrin_anpr_r_v17 import tv_anpr_ocr_v17
from .tavrin_anpr_sdk import tavrin_anpr_from_cv2, tavrin_anpr_from_image_file, tavrin_anpr_from_pil

try:
    from .tavrin_anpr_mmc_local import tv_anpr_mmc_local
except Exception:  # the local make/model/colour module is optional
    tv_anpr_mmc_local = None

__all__ = [
    "__version__",
    "tv_anpr_detector_v17",
    "tv_anpr_ocr_v17",
    "tavrin_anpr_from_cv2",
    "tavrin_anpr_from_image_file",
    "tavrin_anpr_from_pil",
    "tv_anpr_mmc_local",
    "normalize_region_alias",
    "to_internal_region",
    "to_api_region",
]
