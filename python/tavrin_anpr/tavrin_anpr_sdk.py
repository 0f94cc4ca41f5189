"""The one-call pipeline: find the plates in a picture, read each one and, given a
make/model/colour back-end, add its fields.

    result = tavrin_anpr_from_cv2(detector, reader, bgr_array)
    result = tavrin_anpr_from_pil(reader, pil_picture)            # reader only
    result = tavrin_anpr_from_image_file(detector, "scene.jpg")   # detector only

Each entry point takes (detector, reader, picture[, back-end]), (detector, picture[,
back-end]) or (reader, picture[, back-end]) and returns {"results": [...],
"ltrb_proc_sec": ..., "ocr_proc_sec": ...}. Any object with a `detector`, `predict` or
`enrich` method can serve; errors of the back-end are returned under "mmc_error".
"""
import os

import numpy as np
from PIL import Image

from . import _native

__all__ = ["tavrin_anpr_from_cv2", "tavrin_anpr_from_pil", "tavrin_anpr_from_image_file"]


def _is_det_model(x):
    return x is not None and callable(getattr(x, "detector", None))


def _is_ocr_model(x):
    return x is not None and callable(getattr(x, "predict", None))


def _resolve(a, b, c, d, is_picture):
    # A detector comes first: an object offering both operations is taken as a detector.
    if _is_det_model(a):
        if is_picture(b):
            return a, None, b, c
        return a, b, c, d
    if _is_ocr_model(a):
        return None, a, b, c
    raise TypeError("First arg must be a detector or OCR model")


def _resolve_args_cv2(a, b, c, d):
    return _resolve(a, b, c, d, lambda value: isinstance(value, np.ndarray))


def _resolve_args_pil(a, b, c, d):
    return _resolve(a, b, c, d, lambda value: isinstance(value, Image.Image))


def _resolve_args_file(a, b, c, d):
    return _resolve(a, b, c, d, lambda value: isinstance(value, str))


def _run_pipeline(anpr_d, anpr_r, img, mmc):
    return _native.run_pipeline(anpr_d, anpr_r, img, mmc)


def tavrin_anpr_from_cv2(anpr_d_or_ocr, anpr_r_or_img=None, img_or_mmc=None, mmc=None):
    """Runs the pipeline on a height x width x 3 uint8 array in blue-green-red order."""
    anpr_d, anpr_r, img, backend = _resolve_args_cv2(anpr_d_or_ocr, anpr_r_or_img, img_or_mmc, mmc)
    return _run_pipeline(anpr_d, anpr_r, img, backend)


def tavrin_anpr_from_pil(anpr_d_or_ocr, anpr_r_or_img=None, img_or_mmc=None, mmc=None):
    """Runs the pipeline on a Pillow picture (converted to RGB first when it is not)."""
    anpr_d, anpr_r, picture, backend = _resolve_args_pil(anpr_d_or_ocr, anpr_r_or_img, img_or_mmc, mmc)
    # A picture opened but not yet loaded is decoded by the conversion below: check its size
    # first, as the file entry does.
    _native.check_image_pixels(picture.width, picture.height)
    if picture.mode != "RGB":
        picture = picture.convert("RGB")
    bgr = np.ascontiguousarray(np.asarray(picture)[:, :, ::-1])
    return _run_pipeline(anpr_d, anpr_r, bgr, backend)


_LOAD_FAILED = "Failed to load image"


def _load_bgr(source):
    # Decoded by the library itself (as the C++ entry does): the EXIF orientation is not
    # applied, grey and palette files become three-channel colour. The library's own
    # refusals (too large, no regular file) keep their reason.
    try:
        if hasattr(source, "read"):
            # One byte past the limit is enough to refuse a larger file without reading it all.
            return _native.load_bgr_image(bytes(source.read(_native.MAX_IMAGE_FILE_BYTES + 1)))
        return _native.load_bgr_image(os.fsdecode(os.fspath(source)))
    except ValueError as error:
        message = str(error) if str(error).startswith(_LOAD_FAILED) else _LOAD_FAILED
        raise ValueError(message) from None
    except Exception:
        raise ValueError(_LOAD_FAILED) from None


def tavrin_anpr_from_image_file(anpr_d_or_ocr, anpr_r_or_path=None, path_or_mmc=None, mmc=None):
    """Runs the pipeline on an image file: a path (text or path object) or an open file."""
    anpr_d, anpr_r, path, backend = _resolve_args_file(anpr_d_or_ocr, anpr_r_or_path, path_or_mmc, mmc)
    return _run_pipeline(anpr_d, anpr_r, _load_bgr(path), backend)
