// Calibration for int8 quantisation: runs a model (whose graph lists the tensors to measure as
// extra outputs) over a file of preprocessed crops with ONNX Runtime and prints, per output,
// its name, the minimum, and the mean over batches of the per-batch maximum and minimum.
// Usage: ort_ranges MODEL.onnx INPUT.f32 N HEIGHT WIDTH
#include "ort_tool.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MODEL.onnx INPUT.f32 N HEIGHT WIDTH\n", argv[0]);
    return 2;
  }
  const int64_t n = std::atoll(argv[3]), h = std::atoll(argv[4]), w = std::atoll(argv[5]);
  const int64_t per = 3 * h * w;
  auto crops = read_crops(argv[2], n, h, w);
  if (!crops) return 1;
  std::vector<float>& input = *crops;
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "ranges");
  Ort::Session session(env, argv[1], single_thread_options());
  Ort::AllocatorWithDefaultOptions alloc;
  auto in_name = session.GetInputNameAllocated(0, alloc);
  const char* in_names[] = {in_name.get()};
  std::vector<Ort::AllocatedStringPtr> owned;
  std::vector<const char*> out_names;
  for (size_t i = 0; i < session.GetOutputCount(); ++i) {
    owned.push_back(session.GetOutputNameAllocated(i, alloc));
    out_names.push_back(owned.back().get());
  }
  const size_t k = out_names.size();
  std::vector<double> lo(k, 0), sum_max(k, 0), sum_min(k, 0);
  int batches = 0;
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  for (int64_t start = 0; start < n; start += 32) {
    const int64_t b = std::min<int64_t>(32, n - start);
    std::vector<int64_t> shape{b, 3, h, w};
    auto tensor = Ort::Value::CreateTensor<float>(mem, input.data() + start * per, b * per, shape.data(), 4);
    auto result = session.Run({}, in_names, &tensor, 1, out_names.data(), k);
    for (size_t i = 0; i < k; ++i) {
      const float* p = result[i].GetTensorData<float>();
      const size_t count = result[i].GetTensorTypeAndShapeInfo().GetElementCount();
      auto [mn, mx] = std::minmax_element(p, p + count);
      lo[i] = std::min(lo[i], static_cast<double>(*mn));
      sum_max[i] += *mx;
      sum_min[i] += *mn;
    }
    ++batches;
  }
  for (size_t i = 0; i < k; ++i) {
    std::printf("%s %.6g %.6g %.6g\n", out_names[i], lo[i], sum_min[i] / batches, sum_max[i] / batches);
  }
  return 0;
}
