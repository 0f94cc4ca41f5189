// Shared set-up of the small ONNX Runtime tools of the reader training: reading a file of
// preprocessed crops and opening a one-thread session.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

// N crops of 3 x H x W floats; nothing when the file is shorter.
inline std::optional<std::vector<float>> read_crops(const char* path, int64_t n, int64_t h,
                                                    int64_t w) {
  std::vector<float> input(static_cast<size_t>(n * 3 * h * w));
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(input.data()),
               static_cast<std::streamsize>(input.size() * sizeof(float)))) {
    std::fprintf(stderr, "cannot read %lld crops from %s\n", static_cast<long long>(n), path);
    return std::nullopt;
  }
  return input;
}

// ONNX Runtime's environment starts the runtime's own usage reporting (a database in the
// home, a log in /tmp) unless this is set first; these tools report nothing.
inline Ort::Env quiet_env(const char* log_id) {
  setenv("ORT_DISABLE_TELEMETRY", "1", 0);
  return Ort::Env(ORT_LOGGING_LEVEL_ERROR, log_id);
}

// Options for a session that runs on one thread, as the speed figures are quoted.
inline Ort::SessionOptions single_thread_options() {
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  return opts;
}

// A model opened on one thread over a file of crops, from the tools' common arguments
// MODEL.onnx INPUT.f32 N HEIGHT WIDTH (argv[1] to argv[5]).
struct CropModel {
  int64_t n, h, w;
  std::vector<float> input;
  Ort::Env env;
  Ort::Session session;
  Ort::AllocatorWithDefaultOptions alloc;
  Ort::AllocatedStringPtr in_name;

  CropModel(char** argv, std::vector<float> crops, const char* log_id)
      : n(std::atoll(argv[3])),
        h(std::atoll(argv[4])),
        w(std::atoll(argv[5])),
        input(std::move(crops)),
        env(quiet_env(log_id)),
        session(env, argv[1], single_thread_options()),
        in_name(session.GetInputNameAllocated(0, alloc)) {}

  // Runs the crops in batches of `batch` and hands each batch's outputs and size to `use`.
  template <typename Use>
  void run_batches(int64_t batch, const char* const* out_names, size_t out_count, Use use) {
    const int64_t per = 3 * h * w;
    const char* in_names[] = {in_name.get()};
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    for (int64_t start = 0; start < n; start += batch) {
      const int64_t b = std::min<int64_t>(batch, n - start);
      std::vector<int64_t> shape{b, 3, h, w};
      auto tensor = Ort::Value::CreateTensor<float>(mem, input.data() + start * per, b * per,
                                                    shape.data(), 4);
      use(session.Run({}, in_names, &tensor, 1, out_names, out_count), b);
    }
  }
};

// Reads the crops named by the common arguments; nothing when the file is shorter.
inline std::optional<std::vector<float>> read_crops(char** argv) {
  return read_crops(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), std::atoll(argv[5]));
}
