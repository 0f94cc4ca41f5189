"""Shared fixtures of the package tests: the fixture models served as shipped models, and
small stand-in objects for the pipeline (the make/model/colour back-ends talk to a cloud
service or llama-server, which this machine does not have)."""
import hashlib
import json
import shutil
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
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


class FixedDetector:
    """A detector object with fixed detection records."""

    def __init__(self, records):
        self.records = records
        self.calls = 0

    def detector(self, img):
        self.calls += 1
        return self.records


class DescribingReader:
    """A reader whose text describes the picture: '<w>x<h>:<first pixel>'."""

    def __init__(self):
        self.seen = []

    def predict(self, picture):
        self.seen.append(picture)
        width, height = picture.size
        return ("%dx%d:%s" % (width, height, ",".join(map(str, picture.getpixel((0, 0))))), 90)


class FakeBackend:
    """A make/model/colour back-end that answers from a function of the queries."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def enrich(self, img, queries):
        self.calls.append((img, queries))
        return self.answer(queries) if callable(self.answer) else self.answer
