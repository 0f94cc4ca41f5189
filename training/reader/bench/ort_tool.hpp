// Shared set-up of the small ONNX Runtime tools of the reader training: reading a file of
// preprocessed crops and opening a one-thread session.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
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

// Options for a session that runs on one thread, as the speed figures are quoted.
inline Ort::SessionOptions single_thread_options() {
  Ort::SessionOptions opts;
  opts.SetIntraOpNumThreads(1);
  return opts;
}
