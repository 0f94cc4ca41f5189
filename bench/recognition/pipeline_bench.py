#!/usr/bin/python3
"""Runs the pipeline benchmark: the C++ pipeline against its model runs (pipeline_bench),
then the Python entry against the C++ entry, both timed in alternation in one process.

    /usr/bin/python3 bench/recognition/pipeline_bench.py [BUILD_DIR] [ROUNDS] [--stand-in]

BUILD_DIR must be configured with -DTAVRIN_BUILD_BENCH=ON and built. By default the shipped
models (detector 640p, fp32 reader) read the sample scene with its plate copied once more (two
plates); --stand-in uses a generated stand-in detector, the reader fixture and a synthetic
scene instead. Goals: the pipeline at most 1.10 times the model runs, the Python entry at most
1.05 times the C++ entry.
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]


def ship(folder, detector_model):
    """The shipped-models folder that the library's factories load from, offline."""
    fixtures = REPO / "tests" / "fixtures" / "reader"
    files = {"tavrin_anpr_d_v17_640p_fp32.dat": detector_model,
             "tavrin_anpr_r_v17_fp32.dat": fixtures / "reader_bench.onnx",
             "tavrin_anpr_r_v17_fp32_config.dat": fixtures / "reader_bench_config.json"}
    catalog = {}
    for name, source in files.items():
        shutil.copyfile(source, folder / name)
        data = Path(source).read_bytes()
        catalog[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest(), "gen": 1}
    (folder / "catalog.json").write_text(json.dumps(catalog))


def two_plate_scene():
    """The sample scene with its plate copied to the left of the road, as blue-green-red."""
    import numpy as np
    from PIL import Image
    scene = Image.open(REPO / "samples" / "scene-01.jpg").convert("RGB")
    scene.paste(scene.crop((585, 615, 826, 688)), (120, 600))
    return np.ascontiguousarray(np.asarray(scene)[:, :, ::-1])


def synthetic_scene():
    import numpy as np
    random = np.random.default_rng(7)
    rows, cols = np.mgrid[0:720, 0:1280 * 3]
    img = (((cols // 3 + rows) // 8 % 192) + random.integers(0, 64, rows.shape)).astype(np.uint8)
    return np.ascontiguousarray(img.reshape(720, 1280, 3))


def main():
    args = [a for a in sys.argv[1:] if a != "--stand-in"]
    stand_in = "--stand-in" in sys.argv[1:]
    build = Path(args[0] if args else REPO / "build").resolve()
    rounds = int(args[1]) if len(args) > 1 else 60
    with tempfile.TemporaryDirectory() as temp:
        temp = Path(temp)
        print("== C++ pipeline against its model runs ==", flush=True)
        if stand_in:
            detector_model = temp / "detector.onnx"
            subprocess.run([sys.executable, str(HERE / "make_pipeline_bench_detector.py"), str(detector_model)],
                           check=True)
            subprocess.run([str(build / "bin" / "pipeline_bench"), "--stand-in", str(detector_model), str(rounds)],
                           check=True)
            (temp / "shipped").mkdir()
            ship(temp / "shipped", detector_model)
            shipped = temp / "shipped"
        else:
            subprocess.run([str(build / "bin" / "pipeline_bench"), str(rounds)], check=True)
            shipped = REPO / "models"
        os.environ.update(TAVRIN_ANPR_SHIPPED_MODELS=str(shipped), TAVRIN_ANPR_HOME=str(temp / "home"))
        os.environ.pop("TAVRIN_ANPR_MODEL_STORE", None)
        # The benchmark's copy of the package: the public one has no timing hook.
        sys.path.insert(0, str(build / "bench" / "python"))
        import tavrin_anpr
        from tavrin_anpr import _native

        detector = tavrin_anpr.tv_anpr_detector_v17("640p_fp32", "cpu")
        reader = tavrin_anpr.tv_anpr_ocr_v17("fp32", "univ", "cpu")
        img = synthetic_scene() if stand_in else two_plate_scene()
        python_ms, cpp_ms = [], []
        for round_ in range(-5, rounds):
            start = time.perf_counter()
            result = tavrin_anpr.tavrin_anpr_from_cv2(detector, reader, img)
            elapsed = (time.perf_counter() - start) * 1000.0
            assert len(result["results"]) == 2
            cpp = _native._time_cpp_entry(detector, reader, img, 1)[0]
            if round_ >= 0:
                python_ms.append(elapsed)
                cpp_ms.append(cpp)
        print("== Python entry against the C++ entry ==")
        print("python_entry_ms=%.3f" % statistics.median(python_ms))
        print("cpp_entry_ms=%.3f" % statistics.median(cpp_ms))
        print("python_over_cpp=%.3f" % (statistics.median(python_ms) / statistics.median(cpp_ms)))
        print("python_over_cpp_min=%.3f" % (min(python_ms) / min(cpp_ms)))


if __name__ == "__main__":
    main()
