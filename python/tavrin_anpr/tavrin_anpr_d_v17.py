"""The v17 plate detector: `tv_anpr_detector_v17(model_name, backend="auto", ...)`, with
the classes of its back-ends and `HAS_TENSORRT`."""
from ._native import (HAS_TENSORRT, tv_anpr_detector_v17, tv_anpr_detector_v17_base,
                      tv_anpr_detector_v17_cpu, tv_anpr_detector_v17_cuda,
                      tv_anpr_detector_v17_dml, tv_anpr_detector_v17_trt)

__all__ = ["tv_anpr_detector_v17"]
