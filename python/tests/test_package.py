"""The package itself: its version, its module layout and its error kinds."""
import importlib
import re
import warnings

import pytest

import tavrin_anpr
from package_stand_ins import REPO


def test_version_is_the_cmake_version():
    cmake = (REPO / "CMakeLists.txt").read_text()
    version = re.search(r"project\(tavrin_anpr VERSION ([0-9.]+)", cmake).group(1)
    assert tavrin_anpr.__version__ == version
    assert importlib.import_module("tavrin_anpr._version").__version__ == version
    importlib.reload(importlib.import_module("tavrin_anpr._version"))  # safe to load again


@pytest.mark.parametrize(
    "module, names",
    [
        ("tavrin_anpr.tavrin_anpr_d_v17", ["tv_anpr_detector_v17"]),
        ("tavrin_anpr.tavrin_anpr_r_v17", ["tv_anpr_ocr_v17"]),
        ("tavrin_anpr.tavrin_anpr_r_wrapper", ["tv_anpr_ocr"]),
        ("tavrin_anpr.region_alias_table",
         ["normalize_region_alias", "to_internal_region", "to_api_region"]),
        ("tavrin_anpr.tavrin_anpr_sdk",
         ["tavrin_anpr_from_cv2", "tavrin_anpr_from_pil", "tavrin_anpr_from_image_file"]),
        ("tavrin_anpr.tavrin_anpr_p",
         ["download_anpr_detector_v17_model", "download_anpr_ocr_v17_model"]),
        ("tavrin_anpr.utils", ["nms", "compute_iou"]),
    ],
)
def test_library_modules_import_under_their_names(module, names):
    loaded = importlib.import_module(module)
    for name in names:
        assert callable(getattr(loaded, name))


def test_module_names_beyond_the_export_lists():
    from tavrin_anpr import region_alias_table, tavrin_anpr_d_v17, tavrin_anpr_p, tavrin_anpr_r_v17

    assert len(tavrin_anpr_r_v17.REGION_MAPPING) == 215
    assert tavrin_anpr_r_v17.REGION_MAPPING["deutschland"] == "eude"
    assert [name for name in vars(region_alias_table) if not name.startswith("_")] == \
        ["normalize_region_alias", "to_api_region", "to_internal_region"]
    for name in ["REGION_MAPPING", "COUNTRY_TO_INTERNAL", "REGION_GROUPS"]:
        with pytest.raises(ImportError):
            exec(f"from tavrin_anpr.region_alias_table import {name}")

    assert tavrin_anpr_d_v17.HAS_TENSORRT is False  # no TensorRT on this machine
    for backend in ["cpu", "cuda", "dml", "trt"]:
        cls = getattr(tavrin_anpr_d_v17, "tv_anpr_detector_v17_" + backend)
        assert issubclass(cls, tavrin_anpr_d_v17.tv_anpr_detector_v17_base)
    assert tavrin_anpr_d_v17.__all__ == ["tv_anpr_detector_v17"]

    removed = [name for name in tavrin_anpr_p.__all__ if "_v17_" not in name]
    assert len(removed) == 7
    for name in removed:
        for args, kwargs in [((), {}), (("640p_fp32",), {}), ((), {"model_name": "fp32"})]:
            with pytest.raises(ValueError, match="removed the v14, v15 and v16 models"):
                getattr(tavrin_anpr_p, name)(*args, **kwargs)


def test_detector_back_end_classes_build_as_the_factory_does(shipped_models):
    from tavrin_anpr import tavrin_anpr_d_v17

    detector = tavrin_anpr_d_v17.tv_anpr_detector_v17_cpu("320p", "cpu", conf_thres=0.5)
    assert (detector.backend, detector.input_size, detector.conf_thres) == ("cpu", (320, 320), 0.5)
    assert type(tavrin_anpr.tv_anpr_detector_v17("320p_fp32", "cpu")) is \
        tavrin_anpr_d_v17.tv_anpr_detector_v17_cpu
    with pytest.raises(TypeError, match="precision"):
        tavrin_anpr_d_v17.tv_anpr_detector_v17_cpu("320p", "cpu", 16)
    with pytest.raises(RuntimeError, match=r"Model load failed \(dv17\)"):  # no TensorRT here
        tavrin_anpr_d_v17.tv_anpr_detector_v17_trt("320p", "trt")


def test_top_level_names():
    from tavrin_anpr import (tavrin_anpr_d_v17, tavrin_anpr_mmc_local, tavrin_anpr_r_v17,
                             tavrin_anpr_sdk)

    assert tavrin_anpr.tv_anpr_detector_v17 is tavrin_anpr_d_v17.tv_anpr_detector_v17
    assert tavrin_anpr.tv_anpr_ocr_v17 is tavrin_anpr_r_v17.tv_anpr_ocr_v17
    assert tavrin_anpr.tavrin_anpr_from_cv2 is tavrin_anpr_sdk.tavrin_anpr_from_cv2
    assert tavrin_anpr.tavrin_anpr_from_image_file is tavrin_anpr_sdk.tavrin_anpr_from_image_file
    assert tavrin_anpr.tv_anpr_mmc_local is tavrin_anpr_mmc_local.tv_anpr_mmc_local


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: tavrin_anpr.tv_anpr_detector_v17("v17_1280p"), ValueError, "Invalid model: v17_1280p"),
        (lambda: tavrin_anpr.tavrin_anpr_r_wrapper.tv_anpr_ocr("fp32", "eu", "v14"), ValueError,
         "The v14, v15 and v16 OCR models have been removed"),
        (lambda: tavrin_anpr.tavrin_anpr_r_wrapper.tv_anpr_ocr("fp32", 7), TypeError, "region"),
        (lambda: tavrin_anpr.tavrin_anpr_p.download_anpr_ocr_v17_model("fp64"), ValueError,
         "Unknown V17 model: fp64"),
        (lambda: tavrin_anpr.utils.nms([[0, 0, 1, 1]], [0.5, 0.4], 0.5), ValueError, ""),
        # Any value is taken by its text form.
        (lambda: tavrin_anpr.normalize_region_alias(7), ValueError, "Unsupported region '7'. Use"),
        (lambda: tavrin_anpr.to_internal_region(3.5), ValueError, "Unsupported region '3.5'."),
        (lambda: tavrin_anpr.tavrin_anpr_p.download_anpr_detector_v17_model(0), ValueError,
         "Unknown V17 model: 0. Use one of: 320p_fp32, 640p_fp32"),
        (lambda: tavrin_anpr.tavrin_anpr_p.download_anpr_ocr_v17_model(None), ValueError,
         "Unknown V17 model: None. Use one of: fp32, int8"),
    ],
)
def test_library_errors_arrive_as_python_errors_of_the_same_kind(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind
    assert message in str(raised.value)


def test_region_fallback_is_a_user_warning(shipped_models):
    reader = tavrin_anpr.tv_anpr_ocr_v17("fp32", "eu")
    with pytest.warns(UserWarning):
        reader.set_region("Japan")
    assert reader.current_region == "univ"  # read-only properties
    assert reader.available_regions == ["eu", "eude", "eufr", "korea", "univ"]
    with pytest.raises(AttributeError):
        reader.current_region = "eude"
    with pytest.raises(TypeError, match="region"):
        reader.set_region(7)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            reader.set_region("China")


def test_utils_nms_keeps_the_best_of_overlapping_boxes():
    import numpy as np

    boxes = np.array([[0, 0, 10, 10], [1, 1, 10, 10], [20, 20, 30, 30]], np.float32)
    keep = tavrin_anpr.utils.nms(boxes, np.array([0.9, 0.8, 0.7], np.float32), 0.5)
    assert keep.dtype == np.int64 and keep.ndim == 1
    assert keep.tolist() == [0, 2]
