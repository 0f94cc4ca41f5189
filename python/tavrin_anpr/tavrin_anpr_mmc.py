"""The cloud make/model/colour client: one request per scene with a JPEG of it and the plate
queries, answered with make, model, colour, body type, plate and side per plate.

    from tavrin_anpr.tavrin_anpr_mmc import _create_mmc_trusted
    mmc = _create_mmc_trusted("user id", "signature", mmc_secret="")  # reads TAVRIN_MMC_URL
    result = tavrin_anpr.tavrin_anpr_from_cv2(detector, reader, bgr_array, mmc)
    usage = mmc.status()  # {"mmc_daily_limit": ..., "mmc_calls_today": ..., "mmc_remaining": ...}
"""
from ._native import _create_mmc_trusted, _jpeg_encode, _to_jpeg_bytes, tv_anpr_mmc

__all__ = ["tv_anpr_mmc", "_create_mmc_trusted", "_to_jpeg_bytes", "_jpeg_encode"]
