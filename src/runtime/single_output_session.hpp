// An ONNX Runtime session of a model that takes one float tensor and gives one output, as the
// plate detector and the plate reader are: built from the model bytes in memory with the
// execution providers asked for, the names and the CPU memory description made once, and
// each run written into a single output slot (no vector of results to build).
//
//   SingleOutputSession session(bytes.data(), bytes.size(), {"CPUExecutionProvider"});
//   Ort::Value scores = session.run(values, shape);
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::onnxruntime {

// The process-wide environment as the models want it: errors only in the log and no
// telemetry (each set once; a runtime that lacks either switch is fine).
[[nodiscard]] Ort::Env& quiet_environment();

class SingleOutputSession {
 public:
  // Requests CUDA and DirectML where `providers` names them; the CPU provider needs no
  // request, it runs what the others leave. Throws Ort::Exception when ONNX Runtime refuses
  // the model or a provider, RuntimeError for a model with no input or no output.
  SingleOutputSession(const void* model_bytes, std::size_t size,
                      const std::vector<std::string>& providers);
  // Not copied or moved: the runtime is given pointers to the names held here.
  SingleOutputSession(const SingleOutputSession&) = delete;
  SingleOutputSession& operator=(const SingleOutputSession&) = delete;

  // Runs the model on `input` of `shape` (which the caller has checked against each other)
  // and returns its first output. Thread-safe. Throws Ort::Exception when the run fails.
  [[nodiscard]] Ort::Value run(std::span<const float> input,
                               std::span<const std::int64_t> shape) const;

 private:
  // Run is not const in the C++ wrapper, though concurrent runs of one session are allowed.
  mutable Ort::Session session_{nullptr};
  std::string input_name_;
  std::string output_name_;
  const char* input_names_[1] = {nullptr};
  const char* output_names_[1] = {nullptr};
  Ort::MemoryInfo memory_{nullptr};
};

}  // namespace tavrin::onnxruntime
