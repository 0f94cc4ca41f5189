"""The local make/model/colour module from Python: the recogniser against the fake
llama-server program (also as the one-call pipeline's back-end), its argument conversions,
and the model files of a fresh home."""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavrin_anpr
from tavrin_anpr.tavrin_anpr_mmc_local import tv_anpr_mmc_local
from package_stand_ins import DescribingReader, FixedDetector

FAKE = Path(tavrin_anpr.__file__).resolve().parents[2] / "bin" / "fake_llama_server"


@pytest.fixture
def model_files(tmp_path, monkeypatch):
    llm = tmp_path / "llm.gguf"
    mmproj = tmp_path / "mmproj.gguf"
    llm.write_bytes(b"weights")
    mmproj.write_bytes(b"projector")
    monkeypatch.setenv("FAKE_LLAMA_LOG", str(tmp_path / "fake.log"))
    monkeypatch.setenv("FAKE_LLAMA_START", "")
    reply = json.dumps({"make": "Kia", "make_conf": 0.9, "plate": "AB12", "plate_conf": 0.5})
    monkeypatch.setenv("FAKE_LLAMA_REPLIES", json.dumps([{"content": reply}]))
    return {"model_path": llm, "mmproj_path": mmproj, "server_bin": str(FAKE)}


def test_an_owned_server_answers_the_pipeline_and_stops_with_the_scope(model_files):
    detector = FixedDetector([{"bbox": [40, 30, 80, 45], "score": 0.9}])
    scene = np.full((120, 160, 3), 90, dtype=np.uint8)
    with tv_anpr_mmc_local(startup_timeout=20, **model_files) as mmc:
        assert mmc.server_url == "http://127.0.0.1:%d" % mmc.port
        result = tavrin_anpr.tavrin_anpr_from_cv2(detector, DescribingReader(), scene, mmc)
    plate = result["results"][0]
    assert plate["mmc_make"] == "Kia"
    assert plate["mmc_make_conf"] == 0.9
    assert "mmc_model_sec" in result and "mmc_error" not in result
    with pytest.raises(Exception):  # stopped: the connection is refused
        mmc.enrich(scene, [{"ltrb": [0.1, 0.1, 0.2, 0.2]}])
    mmc.close()


def test_arguments_are_converted_like_int_and_float():
    assert tv_anpr_mmc_local(server_url="http://127.0.0.1:1/", mmc_expand="1.35")._expand10 == 14
    with pytest.raises(ValueError):
        tv_anpr_mmc_local(server_url="http://127.0.0.1:1", n_gpu_layers="many")
    with pytest.raises(ValueError):  # not a picture of three channels
        tv_anpr_mmc_local(server_url="http://127.0.0.1:1").enrich(
            np.zeros((4, 4), dtype=np.uint8), [])


def test_model_files_of_a_fresh_home(tmp_path):
    dev = tmp_path / "dev"
    dev.mkdir()
    script = (
        "import json, tavrin_anpr.tavrin_anpr_mmc_local as m\n"
        "try:\n"
        "    m.ensure_models(allow_download=False)\n"
        "except FileNotFoundError as error:\n"
        "    print(json.dumps(str(error)))\n"
        "open(m._DEV_DIR + '/' + m._LLM_FILE, 'w').write('w')\n"
        "open(m._DEV_DIR + '/' + m._MMPROJ_FILE, 'w').write('p')\n"
        "print(json.dumps(m.ensure_models(None, False)))\n"
    )
    env = dict(os.environ, HOME=str(tmp_path), TAVRIN_VLM_DIR=str(dev))
    out = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    assert json.loads(out[0]) == "Qwen3VL-2B-Instruct-Q4_K_M.gguf not found and downloads disabled"
    files = json.loads(out[1])
    assert files == {
        "llm": str(dev / "Qwen3VL-2B-Instruct-Q4_K_M.gguf"),
        "mmproj": str(dev / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf"),
        "dir": str(tmp_path / ".tavrin" / "models" / "vlm"),
        "llm_file": "Qwen3VL-2B-Instruct-Q4_K_M.gguf",
        "mmproj_file": "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf",
    }
    assert not (tmp_path / ".tavrin").exists()
