// Runs a reader ONNX model with ONNX Runtime (C++ API, one thread) over a file of
// preprocessed crops and writes the raw scores, so the Python evaluation measures the model
// as the C++ runtime computes it.
// Usage: ort_logits MODEL.onnx INPUT.f32 N HEIGHT WIDTH OUTPUT.f32   (prints "T C")
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

#include "ort_tool.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s MODEL.onnx INPUT.f32 N HEIGHT WIDTH OUTPUT.f32\n", argv[0]);
    return 2;
  }
  auto crops = read_crops(argv);
  if (!crops) return 1;
  CropModel model(argv, std::move(*crops), "logits");
  auto out_name = model.session.GetOutputNameAllocated(0, model.alloc);
  const char* out_names[] = {out_name.get()};
  std::ofstream out(argv[6], std::ios::binary);
  int64_t t = 0, c = 0;
  model.run_batches(64, out_names, 1, [&](std::vector<Ort::Value> result, int64_t b) {
    auto dims = result[0].GetTensorTypeAndShapeInfo().GetShape();
    t = dims[1];
    c = dims[2];
    out.write(reinterpret_cast<const char*>(result[0].GetTensorData<float>()),
              static_cast<std::streamsize>(b * t * c * sizeof(float)));
  });
  std::printf("%lld %lld\n", static_cast<long long>(t), static_cast<long long>(c));
  return out ? 0 : 1;
}
