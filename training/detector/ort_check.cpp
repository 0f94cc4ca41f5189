// Runs one ONNX model through ONNX Runtime on one thread, for the export check and the
// model-only speed figure. Built by export.py against the ONNX Runtime that
// scripts/fetch-onnxruntime.sh caches.
//
//   ort_check MODEL SIZE INPUT.f32 OUTPUT.f32 [RUNS]
// INPUT.f32 holds 1x3xSIZExSIZE floats; OUTPUT.f32 receives the first output's floats.
// With RUNS > 0 it also prints the median time of RUNS further runs in milliseconds.
//   ort_check MODEL SIZE --serve
// reads input tensors one after another from standard input and writes each output's
// floats to standard output, until the input ends (fast batch measurement from Python).
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4 || (argc < 5 && std::string(argv[3]) != "--serve")) {
    std::fprintf(stderr, "usage: ort_check MODEL SIZE INPUT.f32 OUTPUT.f32 [RUNS] | MODEL SIZE --serve\n");
    return 2;
  }
  const int64_t size = std::stoll(argv[2]);
  const bool serve = std::string(argv[3]) == "--serve";
  const int runs = argc > 5 ? std::stoi(argv[5]) : 0;
  std::vector<float> input(static_cast<size_t>(3 * size * size));
  const auto input_bytes = static_cast<std::streamsize>(input.size() * 4);
  if (!serve) {
    std::ifstream in(argv[3], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(input.data()), input_bytes)) {
      std::fprintf(stderr, "ort_check: input file too short\n");
      return 1;
    }
  }
  // Unless this is set first, the environment starts the runtime's own usage reporting
  // (a database in the home, a log in /tmp).
  setenv("ORT_DISABLE_TELEMETRY", "1", 0);
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "ort_check");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  Ort::Session session(env, argv[1], options);
  Ort::AllocatorWithDefaultOptions alloc;
  auto input_name = session.GetInputNameAllocated(0, alloc);
  auto output_name = session.GetOutputNameAllocated(0, alloc);
  const char* input_names[] = {input_name.get()};
  const char* output_names[] = {output_name.get()};
  const int64_t shape[] = {1, 3, size, size};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4);
  if (serve) {
    while (std::fread(input.data(), 1, static_cast<size_t>(input_bytes), stdin) == static_cast<size_t>(input_bytes)) {
      auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
      const auto count = outputs[0].GetTensorTypeAndShapeInfo().GetElementCount();
      std::fwrite(outputs[0].GetTensorData<float>(), 4, count, stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
  const auto info = outputs[0].GetTensorTypeAndShapeInfo();
  const float* data = outputs[0].GetTensorData<float>();
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(info.GetElementCount() * 4));
  std::printf("shape");
  for (auto d : info.GetShape()) std::printf(" %lld", static_cast<long long>(d));
  std::printf("\n");
  if (runs > 0) {
    std::vector<double> ms;
    for (int i = 0; i < runs + 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
      const auto t1 = std::chrono::steady_clock::now();
      if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median_ms %.3f\n", ms[ms.size() / 2]);
  }
  return 0;
}
