"""The model store: verified model files for the detector and the reader. The entry points
of the v14, v15 and v16 models remain only to say that they were removed."""
from ._native import (download_anpr_detector_model, download_anpr_detector_v14_model,
                      download_anpr_detector_v16_model, download_anpr_detector_v17_model,
                      download_anpr_ocr_model, download_anpr_ocr_v14_model,
                      download_anpr_ocr_v15_model, download_anpr_ocr_v16_model,
                      download_anpr_ocr_v17_model)

__all__ = [
    "download_anpr_detector_v17_model",
    "download_anpr_ocr_v17_model",
    "download_anpr_detector_model",
    "download_anpr_ocr_model",
    "download_anpr_detector_v14_model",
    "download_anpr_ocr_v14_model",
    "download_anpr_ocr_v15_model",
    "download_anpr_detector_v16_model",
    "download_anpr_ocr_v16_model",
]
