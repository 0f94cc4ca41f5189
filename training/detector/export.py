"""Exports the trained detector to the two shipped model files and checks them.

  cd training/detector && /usr/bin/python3 export.py [--weights PATH] [--out ../../models]

Writes tavrin_anpr_d_v17_320p_fp32.dat and tavrin_anpr_d_v17_640p_fp32.dat (ONNX, input
"images" float32 1x3xSxS, output "detections" float32 1x50x5), checks each with
onnx.checker, compares ONNX Runtime's output with PyTorch's on a rendered scene, and saves
the warm-start weights weights.pt and weights-320.pt (each file's network): into
training/detector/ when the files go to the shipped models/ folder, otherwise beside the
exported files, so a trial export leaves the committed warm starts alone.
"""
import argparse
import json
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import onnx
import torch
from PIL import Image

from data import load_index, stretch
from model import TOP_K, ExportWrapper, PlateNet
from stored_net import compact_weights, load_net

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
CACHE = Path(os.environ.get("TAVRIN_TRAINING_CACHE",
                            Path.home() / ".cache/tavrin-anpr/training")) / "detector"
ORT_VERSION = "1.29.0"


def ort_check_tool() -> Path | None:
    """Builds ort_check.cpp once against the cached ONNX Runtime; None when it is absent."""
    ort = Path(os.environ.get("TAVRIN_CACHE_DIR", Path.home() / ".cache/tavrin-anpr")) / f"onnxruntime-{ORT_VERSION}"
    lib = ort / "lib/libonnxruntime.so"
    if not lib.exists():
        return None
    bin_dir = CACHE / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    soname = bin_dir / "libonnxruntime.so.1"  # the library's own name, which the cache lacks
    try:
        soname.symlink_to(lib)
    except FileExistsError:  # made before, or by a parallel test worker just now
        pass
    tool = bin_dir / "ort_check"
    src = HERE / "ort_check.cpp"
    if not tool.exists() or tool.stat().st_mtime < src.stat().st_mtime:
        # Built under a name of its own and renamed whole: parallel test workers may build it
        # at once, and none may run a half-written file.
        partial = bin_dir / f"ort_check.{os.getpid()}.partial"
        subprocess.run(["g++", "-O2", "-std=c++17", str(src), "-I", str(ort / "include"),
                        "-L", str(bin_dir), "-l:libonnxruntime.so.1", f"-Wl,-rpath,{bin_dir}",
                        "-o", str(partial)], check=True)
        os.replace(partial, tool)
    return tool


def sample_input(size: int) -> np.ndarray:
    """A real rendered scene, so the comparison covers confident rows, not just noise."""
    index = load_index(CACHE / "heldout")
    if index:
        image = Image.open(index[0][0])
    else:
        image = Image.fromarray((np.random.default_rng(0).random((480, 640, 3)) * 255).astype(np.uint8))
    x = np.asarray(stretch(image, size), dtype=np.float32) / np.float32(255)
    return np.ascontiguousarray(x.transpose(2, 0, 1)[None])


BOX_SCALE_KEYS = ("width_scale", "height_scale")
CALIBRATION_KEYS = ("score_offset", "small_offset", "small_width") + BOX_SCALE_KEYS


def load_calibration(path: str | None) -> dict[int, dict]:
    """The calibration per input size (ExportWrapper's keyword arguments): the score offsets
    from calibrate.py or evaluate_real.py --pick-offsets, the box scales from
    box_scales.py; none without a file."""
    if not path:
        return {320: {}, 640: {}}
    data = json.loads(Path(path).read_text())
    return {size: {k: float(data[str(size)][k]) for k in CALIBRATION_KEYS if k in data[str(size)]}
            for size in (320, 640)}


def export_onnx(net: PlateNet, size: int, path: Path, calibration: dict | None = None):
    wrapper = ExportWrapper(net, **(calibration or {})).eval()
    torch.onnx.export(wrapper, torch.zeros(1, 3, size, size), str(path), opset_version=17,
                      input_names=["images"], output_names=["detections"], do_constant_folding=True)
    return wrapper


def export_checkpoints(weights: Path, calibration: str | None, prefix: str,
                       weights_320: Path | None = None) -> Path:
    """Both model files of a checkpoint (or of two, one per input size) in a new temporary
    folder laid out as models/, for measuring a candidate before it is shipped."""
    models = Path(tempfile.mkdtemp(prefix=prefix))
    net = load_net(weights)
    nets = {640: net, 320: load_net(weights_320) if weights_320 else net}
    for size in (320, 640):
        export_onnx(nets[size], size, models / f"tavrin_anpr_d_v17_{size}p_fp32.dat",
                    load_calibration(calibration)[size])
    return models


def export_one(net: PlateNet, size: int, path: Path, tool: Path | None, runs: int,
               calibration: dict | None = None):
    wrapper = export_onnx(net, size, path, calibration)
    model = onnx.load(str(path))
    model.producer_name = "tavrin-anpr"
    model.doc_string = (f"Tavrin ANPR plate detector v17, {size}x{size} RGB input in 0..1; output "
                        f"1x{TOP_K}x5 rows [cx, cy, w, h, score] as fractions of the input, best first")
    onnx.checker.check_model(model)
    inferred = onnx.shape_inference.infer_shapes(model)
    dims = [d.dim_value for d in inferred.graph.output[0].type.tensor_type.shape.dim]
    assert dims == [1, TOP_K, 5], f"output shape {dims}"
    onnx.save(model, str(path))
    mb = path.stat().st_size / 1e6
    assert mb <= 10, f"{path.name} is {mb:.1f} MB"
    print(f"{path.name}: {mb:.2f} MB, onnx.checker ok, output {dims}")

    x = sample_input(size)
    with torch.no_grad():
        expected = wrapper(torch.from_numpy(x)).numpy()
    if tool is None:
        print("  ONNX Runtime not cached (scripts/fetch-onnxruntime.sh): runtime check skipped")
        return
    with tempfile.TemporaryDirectory() as tmp:
        fin, fout = Path(tmp) / "in.f32", Path(tmp) / "out.f32"
        x.tofile(fin)
        res = subprocess.run([str(tool), str(path), str(size), str(fin), str(fout), str(runs)],
                             check=True, capture_output=True, text=True)
        got = np.fromfile(fout, np.float32).reshape(expected.shape)
    diff = np.abs(got - expected).max()
    best = expected[0, :, 4].max()
    print(f"  ONNX Runtime vs PyTorch: max abs difference {diff:.2e} (best score {best:.3f}); "
          + " ".join(res.stdout.split()))
    assert diff < 1e-4, "ONNX Runtime disagrees with PyTorch"


def warm_start_folder(out: Path) -> Path:
    """Where an export writes its warm starts: the committed ones belong to the shipped files."""
    return HERE if out.resolve() == (REPO / "models").resolve() else out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", default=str(CACHE / "checkpoint.pt"))
    ap.add_argument("--weights-320", help="other weights for the 320 file (a 320 fine-tune); "
                    "default: --weights")
    ap.add_argument("--calibration", help="score calibration per size written by calibrate.py "
                    "(e.g. calibration.json beside weights.pt)")
    ap.add_argument("--out", default=str(REPO / "models"))
    ap.add_argument("--runs", type=int, default=30, help="timed model runs (0: none)")
    args = ap.parse_args()
    net = load_net(Path(args.weights))
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    tool = ort_check_tool()
    calibration = load_calibration(args.calibration)
    nets = {640: net, 320: load_net(Path(args.weights_320)) if args.weights_320 else net}
    for size in (320, 640):
        export_one(nets[size], size, out / f"tavrin_anpr_d_v17_{size}p_fp32.dat", tool, args.runs,
                   calibration[size])
    # each file's network warm-starts later runs of its size (weights.pt: the 640 run, whose
    # network saw both sizes)
    folder = warm_start_folder(out)
    for size, name in ((640, "weights.pt"), (320, "weights-320.pt")):
        torch.save(compact_weights(nets[size]), folder / name)
        print(f"{folder / name}: {(folder / name).stat().st_size / 1e3:.0f} kB (warm start for later runs)")


if __name__ == "__main__":
    main()
