// Times a reader ONNX model with ONNX Runtime on one thread: milliseconds per crop for
// batches of 1 and 16. Interim speed check until the project's own reader runs the models.
// Build: see build.sh beside this file.  Run: ort_bench MODEL.onnx HEIGHT WIDTH [ROUNDS]
#include <onnxruntime_cxx_api.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ort_tool.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODEL.onnx HEIGHT WIDTH [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int64_t h = std::atoi(argv[2]), w = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
  Ort::Env env = quiet_env("bench");
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  opts.SetInterOpNumThreads(1);
  // ORT_BENCH_SAVE=path writes the graph as ONNX Runtime optimised it (to see the fused ops).
  if (const char* save = std::getenv("ORT_BENCH_SAVE")) opts.SetOptimizedModelFilePath(save);
  Ort::Session session(env, argv[1], opts);
  Ort::AllocatorWithDefaultOptions alloc;
  auto in_name = session.GetInputNameAllocated(0, alloc);
  auto out_name = session.GetOutputNameAllocated(0, alloc);
  const char* in_names[] = {in_name.get()};
  const char* out_names[] = {out_name.get()};
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(0.f, 1.f);
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  for (int64_t batch : {1, 16}) {
    std::vector<float> data(batch * 3 * h * w);
    for (auto& v : data) v = dist(gen);
    std::vector<int64_t> shape{batch, 3, h, w};
    auto tensor = Ort::Value::CreateTensor<float>(mem, data.data(), data.size(), shape.data(), 4);
    for (int i = 0; i < 10; ++i) session.Run({}, in_names, &tensor, 1, out_names, 1);
    const int n = batch == 1 ? rounds : rounds / 8 + 1;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) session.Run({}, in_names, &tensor, 1, out_names, 1);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("batch %lld: %.3f ms per crop\n", static_cast<long long>(batch), ms / n / batch);
  }
  return 0;
}
