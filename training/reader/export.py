#!/usr/bin/python3
"""Exports a trained reader checkpoint to ONNX (fp32): input "image" float32 [N, 3, H, W]
(RGB, 0..1), output "logits" float32 [N, T, C]. Also writes the configuration beside it."""
import argparse
import json
import pathlib
import sys

import torch

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from reader.checkpoint import load_model  # noqa: E402
from reader.vocab import make_config  # noqa: E402


def export(model, onnx_path, config_path=None):
    model.eval()
    h, w = model.input_size
    dummy = torch.rand(2, 3, h, w)
    torch.onnx.export(model, dummy, str(onnx_path), input_names=["image"], output_names=["logits"],
                      dynamic_axes={"image": {0: "batch"}, "logits": {0: "batch"}}, opset_version=17,
                      do_constant_folding=True)
    # Tracing loses the static slot and class counts of the output; state them in the graph.
    import onnx
    graph_model = onnx.load(str(onnx_path))
    dims = graph_model.graph.output[0].type.tensor_type.shape.dim
    dims[0].dim_param = "batch"
    dims[1].dim_value = model.slots
    dims[2].dim_value = model.head.out_features
    onnx.save(graph_model, str(onnx_path))
    if config_path:
        config = make_config(model.input_size, model.slots)
        pathlib.Path(config_path).write_text(json.dumps(config, ensure_ascii=False, indent=1) + "\n",
                                             encoding="utf-8")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("checkpoint")
    ap.add_argument("onnx")
    ap.add_argument("--config")
    args = ap.parse_args()
    export(load_model(args.checkpoint), args.onnx, args.config)


if __name__ == "__main__":
    main()
