"""The v17 plate detector: `tv_anpr_detector_v17(model_name, backend="auto", ...)`."""
from ._native import tv_anpr_detector_v17, tv_anpr_detector_v17_base

__all__ = ["tv_anpr_detector_v17"]
