"""The model store: verified model files for the detector and the reader."""
from ._native import download_anpr_detector_v17_model, download_anpr_ocr_v17_model

__all__ = ["download_anpr_detector_v17_model", "download_anpr_ocr_v17_model"]
