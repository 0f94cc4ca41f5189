"""Shared fixture of the package tests: the fixture models served as shipped models."""
import hashlib
import json
import shutil

import pytest

from package_stand_ins import REPO

FIXTURES = REPO / "tests" / "fixtures"


@pytest.fixture
def shipped_models(tmp_path, monkeypatch):
    """Serves the detector and reader fixture models through the model store, offline."""
    shipped = tmp_path / "shipped"
    shipped.mkdir()
    files = {
        "tavrin_anpr_d_v17_320p_fp32.dat": FIXTURES / "detector" / "fixed_rows.onnx",
        "tavrin_anpr_d_v17_640p_fp32.dat": FIXTURES / "detector" / "fixed_rows.onnx",
        "tavrin_anpr_r_v17_fp32.dat": FIXTURES / "reader" / "reader_echo.onnx",
        "tavrin_anpr_r_v17_fp32_config.dat": FIXTURES / "reader" / "reader_config.json",
        "tavrin_anpr_r_v17_int8.dat": FIXTURES / "reader" / "reader_fixed.onnx",
        "tavrin_anpr_r_v17_int8_config.dat": FIXTURES / "reader" / "reader_config.json",
    }
    catalog = {}
    for name, source in files.items():
        shutil.copyfile(source, shipped / name)
        data = source.read_bytes()
        catalog[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest(), "gen": 1}
    (shipped / "catalog.json").write_text(json.dumps(catalog))
    monkeypatch.setenv("TAVRIN_ANPR_SHIPPED_MODELS", str(shipped))
    monkeypatch.setenv("TAVRIN_ANPR_HOME", str(tmp_path / "home"))
    monkeypatch.delenv("TAVRIN_ANPR_MODEL_STORE", raising=False)
    monkeypatch.delenv("TAVRIN_VERBOSE", raising=False)
    return shipped
