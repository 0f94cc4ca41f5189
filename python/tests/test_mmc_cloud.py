"""The cloud make/model/colour client from Python, against the fake service program."""
import io
import json
import subprocess
import urllib.request
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import tavrin_anpr
from package_stand_ins import FixedDetector
from tavrin_anpr import tavrin_anpr_from_cv2
from tavrin_anpr.tavrin_anpr_mmc import _create_mmc_trusted, _to_jpeg_bytes, tv_anpr_mmc

FAKE = Path(tavrin_anpr.__file__).resolve().parents[2] / "bin" / "fake_mmc_cloud"
QUERIES = [{"ocr": "AB1", "ltrb": [0.1, 0.2, 0.3, 0.4]}]
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@pytest.fixture
def cloud(monkeypatch):
    """The fake service's origin, with TAVRIN_MMC_URL pointing at it."""
    process = subprocess.Popen([str(FAKE)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        origin = "http://127.0.0.1:%s" % process.stdout.readline().strip()
        monkeypatch.setenv("TAVRIN_MMC_URL", origin + "/v1/mmc/anpr")
        monkeypatch.setenv("no_proxy", "127.0.0.1")
        monkeypatch.delenv("TAVRIN_MMC_SECRET_HEADER", raising=False)
        yield origin
    finally:
        process.stdin.close()
        process.wait(timeout=10)


def set_mode(origin, **modes):
    request = urllib.request.Request(origin + "/_fake/mode", json.dumps(modes).encode(), method="POST")
    DIRECT.open(request).read()


@pytest.mark.parametrize("user, signature", [("", "s"), ("u", ""), (None, "s"), ("u", None)])
def test_credentials_are_checked_before_any_setting(user, signature, monkeypatch):
    monkeypatch.delenv("TAVRIN_MMC_URL", raising=False)
    with pytest.raises(ValueError, match="^Invalid credentials$"):
        _create_mmc_trusted(user, signature)
    with pytest.raises(ValueError, match="^Invalid credentials$"):
        tv_anpr_mmc(user, signature)


def test_texts_of_another_kind_are_named(monkeypatch):
    monkeypatch.delenv("TAVRIN_MMC_URL", raising=False)
    for args, kwargs, name in [((1, "s"), {}, "user_name"), (("u", b"s"), {}, "signature"),
                               (("u", "s"), {"mmc_secret": 5}, "mmc_secret")]:
        with pytest.raises(TypeError, match=name):
            _create_mmc_trusted(*args, **kwargs)
    with pytest.raises(RuntimeError, match="^MMC endpoint unavailable$"):
        _create_mmc_trusted("u", "s", mmc_secret=None)


def test_every_kind_of_image_is_sent(cloud):
    mmc = _create_mmc_trusted("u", "s")
    assert mmc._url == cloud + "/v1/mmc/anpr" and mmc._hdr == "X-MMC-Secret"
    buffer = io.BytesIO()
    Image.new("RGB", (40, 30), (200, 10, 10)).save(buffer, "PNG")
    for image in [np.zeros((30, 40, 3), np.uint8), np.zeros((30, 40), np.uint8),
                  Image.new("L", (40, 30)), buffer.getvalue()]:
        result = mmc.enrich(image, QUERIES)
        assert result["results"][0]["mmc_plate"] == "AB1"
        assert isinstance(result["_client_sec"], float)
    for unusable in ["scene.jpg", bytearray(b"jpeg"), io.BytesIO(b"jpeg"), np.zeros((3, 4), np.float32)]:
        with pytest.raises(ValueError, match="^Invalid image$"):
            mmc.enrich(unusable, QUERIES)
    for empty in [[], None]:
        with pytest.raises(ValueError, match="^Empty ANPR results$"):
            mmc.enrich("not an image", empty)
    with pytest.raises(TypeError):
        mmc.enrich(np.zeros((30, 40, 3), np.uint8), tuple(QUERIES))


def test_colour_order_of_arrays_and_pictures():
    blue_bgr = np.zeros((16, 16, 3), np.uint8)
    blue_bgr[:, :, 0] = 255
    for image in [blue_bgr, Image.new("RGB", (16, 16), (0, 0, 255))]:
        decoded = np.asarray(Image.open(io.BytesIO(_to_jpeg_bytes(image))))
        assert abs(int(decoded[8, 8, 2]) - 255) <= 3 and decoded[8, 8, 0] <= 3


def test_the_pipeline_uses_the_client_and_reports_its_failures(cloud):
    mmc = _create_mmc_trusted("u", "s", mmc_secret="secret")
    img = np.zeros((100, 200, 3), np.uint8)
    result = tavrin_anpr_from_cv2(FixedDetector([{"bbox": [20, 10, 60, 30], "score": 0.9}]), img, mmc)
    plate = result["results"][0]
    assert plate["mmc_make"] == "Toyota" and plate["ocr"] == "FAKE1" and plate["ocr_conf"] == 88.0
    assert result["mmc_request_id"] == "fake-1"

    set_mode(cloud, enrich="quota_message")
    failed = tavrin_anpr_from_cv2(FixedDetector([{"bbox": [20, 10, 60, 30], "score": 0.9}]), img, mmc)
    assert failed["mmc_error"] == "m"
    with pytest.raises(RuntimeError, match="^m$"):
        mmc.enrich(img, QUERIES)


def test_usage(cloud):
    mmc = tv_anpr_mmc("u", "s")
    assert mmc.status() == {"mmc_daily_limit": 1000, "mmc_calls_today": 0, "mmc_remaining": 1000}
    set_mode(cloud, usage="not_found")
    assert mmc.status(timeout=2) == {"error": "Usage check failed (404)"}
