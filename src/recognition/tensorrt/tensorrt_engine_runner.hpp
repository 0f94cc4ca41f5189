// Runs a serialised TensorRT detector engine: one execution context, one input and one
// output buffer on the device and one stream, set up once. Each run copies the input in,
// queues the inference with the newest execution call the TensorRT in use offers, copies
// the 1 x 50 x 5 output back and waits. Runs on one object are serialised.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "core/float_tensor.hpp"
#include "recognition/tensorrt/tensorrt_platform.hpp"

namespace tavrin::tensorrt {

class EngineRunner {
 public:
  static constexpr int kOutputRows = 50;
  static constexpr int kOutputColumns = 5;

  // Deserialises the engine and sets up the device for a 1 x 3 x height x width input.
  // Throws RuntimeError "Failed to deserialize TensorRT engine" for bytes that are no
  // engine, and the device's errors when buffers or the stream cannot be made.
  EngineRunner(Platform& platform, std::string_view engine_bytes, int height, int width);
  // Waits for the stream, then frees the input and the output buffer; the first failure
  // ends that sequence and is ignored.
  ~EngineRunner();
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // Thread-safe (one run at a time). Throws ValueError for an input that is not exactly
  // 1 x 3 x height x width, RuntimeError "TensorRT refused the inference" or "Failed to
  // execute TensorRT inference - no compatible API found", and device errors unchanged.
  [[nodiscard]] FloatTensor run(const FloatTensor& input);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::mutex mutex_;
};

}  // namespace tavrin::tensorrt
