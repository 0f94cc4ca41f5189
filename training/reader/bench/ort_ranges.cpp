// Calibration for int8 quantisation: runs a model (whose graph lists the tensors to measure as
// extra outputs) over a file of preprocessed crops with ONNX Runtime and prints, per output,
// its name, the minimum, and the mean over batches of the per-batch maximum and minimum.
// With BINS, a second pass also prints, per output, "hist NAME MIN MAX" and the counts of its
// values in BINS equal bins between its overall minimum and maximum, so that the caller can
// choose the range that loses least.
// Usage: ort_ranges MODEL.onnx INPUT.f32 N HEIGHT WIDTH [BINS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ort_tool.hpp"

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s MODEL.onnx INPUT.f32 N HEIGHT WIDTH [BINS]\n", argv[0]);
    return 2;
  }
  const int bins = argc == 7 ? std::atoi(argv[6]) : 0;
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
  std::vector<double> lo(k, 0), hi(k, 0), sum_max(k, 0), sum_min(k, 0);
  int batches = 0;
  model.run_batches(32, out_names.data(), k, [&](std::vector<Ort::Value> result, int64_t) {
    for (size_t i = 0; i < k; ++i) {
      const float* p = result[i].GetTensorData<float>();
      const size_t count = result[i].GetTensorTypeAndShapeInfo().GetElementCount();
      auto [mn, mx] = std::minmax_element(p, p + count);
      lo[i] = std::min(lo[i], static_cast<double>(*mn));
      hi[i] = std::max(hi[i], static_cast<double>(*mx));
      sum_max[i] += *mx;
      sum_min[i] += *mn;
    }
    ++batches;
  });
  for (size_t i = 0; i < k; ++i) {
    std::printf("%s %.6g %.6g %.6g\n", out_names[i], lo[i], sum_min[i] / batches,
                sum_max[i] / batches);
  }
  if (bins <= 0) return 0;
  std::vector<std::vector<long long>> hist(k, std::vector<long long>(bins, 0));
  model.run_batches(32, out_names.data(), k, [&](std::vector<Ort::Value> result, int64_t) {
    for (size_t i = 0; i < k; ++i) {
      const float* p = result[i].GetTensorData<float>();
      const size_t count = result[i].GetTensorTypeAndShapeInfo().GetElementCount();
      const double width = hi[i] > lo[i] ? (hi[i] - lo[i]) / bins : 1.0;
      for (size_t j = 0; j < count; ++j) {
        const int b = static_cast<int>((p[j] - lo[i]) / width);
        ++hist[i][std::clamp(b, 0, bins - 1)];
      }
    }
  });
  for (size_t i = 0; i < k; ++i) {
    std::printf("hist %s %.9g %.9g", out_names[i], lo[i], hi[i]);
    for (long long c : hist[i]) std::printf(" %lld", c);
    std::printf("\n");
  }
  return 0;
}
