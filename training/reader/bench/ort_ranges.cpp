// Calibration for int8 quantisation: runs a model (whose graph lists the tensors to measure as
// extra outputs) over a file of preprocessed crops with ONNX Runtime and prints, per output,
// its name, the minimum, and the mean over batches of the per-batch maximum and minimum.
// Usage: ort_ranges MODEL.onnx INPUT.f32 N HEIGHT WIDTH
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ort_tool.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MODEL.onnx INPUT.f32 N HEIGHT WIDTH\n", argv[0]);
    return 2;
  }
  auto crops = read_crops(argv);
  if (!crops) return 1;
  CropModel model(argv, std::move(*crops), "ranges");
  std::vector<Ort::AllocatedStringPtr> owned;
  std::vector<const char*> out_names;
  for (size_t i = 0; i < model.session.GetOutputCount(); ++i) {
    owned.push_back(model.session.GetOutputNameAllocated(i, model.alloc));
    out_names.push_back(owned.back().get());
  }
  const size_t k = out_names.size();
  std::vector<double> lo(k, 0), sum_max(k, 0), sum_min(k, 0);
  int batches = 0;
  model.run_batches(32, out_names.data(), k, [&](std::vector<Ort::Value> result, int64_t) {
    for (size_t i = 0; i < k; ++i) {
      const float* p = result[i].GetTensorData<float>();
      const size_t count = result[i].GetTensorTypeAndShapeInfo().GetElementCount();
      auto [mn, mx] = std::minmax_element(p, p + count);
      lo[i] = std::min(lo[i], static_cast<double>(*mn));
      sum_max[i] += *mx;
      sum_min[i] += *mn;
    }
    ++batches;
  });
  for (size_t i = 0; i < k; ++i) {
    std::printf("%s %.6g %.6g %.6g\n", out_names[i], lo[i], sum_min[i] / batches,
                sum_max[i] / batches);
  }
  return 0;
}
