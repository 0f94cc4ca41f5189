// Runs a reader ONNX model with ONNX Runtime (C++ API, one thread) over a file of
// preprocessed crops and writes the raw scores, so the Python evaluation measures the model
// as the C++ runtime computes it.
// Usage: ort_logits MODEL.onnx INPUT.f32 N HEIGHT WIDTH OUTPUT.f32   (prints "T C")
#include "ort_tool.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s MODEL.onnx INPUT.f32 N HEIGHT WIDTH OUTPUT.f32\n", argv[0]);
    return 2;
  }
  const int64_t n = std::atoll(argv[3]), h = std::atoll(argv[4]), w = std::atoll(argv[5]);
  const int64_t per = 3 * h * w;
  auto crops = read_crops(argv[2], n, h, w);
  if (!crops) return 1;
  std::vector<float>& input = *crops;
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "logits");
  Ort::Session session(env, argv[1], single_thread_options());
  Ort::AllocatorWithDefaultOptions alloc;
  auto in_name = session.GetInputNameAllocated(0, alloc);
  auto out_name = session.GetOutputNameAllocated(0, alloc);
  const char* in_names[] = {in_name.get()};
  const char* out_names[] = {out_name.get()};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::ofstream out(argv[6], std::ios::binary);
  int64_t t = 0, c = 0;
  for (int64_t start = 0; start < n; start += 64) {
    const int64_t b = std::min<int64_t>(64, n - start);
    std::vector<int64_t> shape{b, 3, h, w};
    auto tensor = Ort::Value::CreateTensor<float>(mem, input.data() + start * per, b * per, shape.data(), 4);
    auto result = session.Run({}, in_names, &tensor, 1, out_names, 1);
    auto dims = result[0].GetTensorTypeAndShapeInfo().GetShape();
    t = dims[1];
    c = dims[2];
    out.write(reinterpret_cast<const char*>(result[0].GetTensorData<float>()), b * t * c * sizeof(float));
  }
  std::printf("%lld %lld\n", static_cast<long long>(t), static_cast<long long>(c));
  return out ? 0 : 1;
}
