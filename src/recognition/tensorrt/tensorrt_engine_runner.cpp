#include "recognition/tensorrt/tensorrt_engine_runner.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace tavrin::tensorrt {
namespace {

constexpr std::size_t kOutputValues =
    static_cast<std::size_t>(EngineRunner::kOutputRows) * EngineRunner::kOutputColumns;
constexpr std::size_t kOutputBytes = kOutputValues * sizeof(float);

// Waits for the stream when a run leaves early, so that no queued copy outlives the host
// memory it reads or writes.
class StreamDrain {
 public:
  StreamDrain(Cuda& cuda, StreamHandle stream) : cuda_(cuda), stream_(stream) {}
  StreamDrain(const StreamDrain&) = delete;
  StreamDrain& operator=(const StreamDrain&) = delete;
  ~StreamDrain() {
    if (done_) return;
    try {
      cuda_.synchronize(stream_);
    } catch (...) {
      // The run already failed; its own error is the one to report.
    }
  }
  void wait() {
    cuda_.synchronize(stream_);
    done_ = true;
  }

 private:
  Cuda& cuda_;
  StreamHandle stream_;
  bool done_ = false;
};

}  // namespace

// Everything the engine needs on the device, released in a fixed order.
struct EngineRunner::State {
  explicit State(Cuda& driver) : cuda(driver) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Pending work may still use the buffers: wait, then free them. Destruction must not
    // throw, so the first failure ends the sequence.
    try {
      if (stream != nullptr) cuda.synchronize(stream);
      if (input != nullptr) cuda.free(std::exchange(input, nullptr));
      if (output != nullptr) cuda.free(std::exchange(output, nullptr));
    } catch (...) {
    }
    try {
      if (stream != nullptr) cuda.destroy_stream(stream);
    } catch (...) {
    }
    context.reset();
    engine.reset();
    runtime.reset();
  }

  Cuda& cuda;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<ExecutionContext> context;
  int height = 0;
  int width = 0;
  DevicePointer input = nullptr;
  std::size_t input_bytes = 0;
  DevicePointer output = nullptr;
  StreamHandle stream = nullptr;
};

EngineRunner::EngineRunner(Platform& platform, std::string_view engine_bytes, int height, int width)
    : state_(std::make_unique<State>(platform.cuda())) {
  State& s = *state_;
  s.cuda.make_context_current();
  s.height = height;
  s.width = width;
  s.runtime = platform.create_runtime(Severity::kWarning);
  if (!s.runtime) throw RuntimeError("TensorRT runtime could not be created");
  s.engine = s.runtime->deserialize_cuda_engine(std::as_bytes(std::span(engine_bytes)));
  if (!s.engine) throw RuntimeError("Failed to deserialize TensorRT engine");
  s.context = s.engine->create_execution_context();
  if (!s.context) throw RuntimeError("TensorRT execution context could not be created");
  s.input_bytes = static_cast<std::size_t>(width) * height * 3 * sizeof(float);
  s.input = s.cuda.allocate(s.input_bytes);
  s.output = s.cuda.allocate(kOutputBytes);
  s.stream = s.cuda.create_stream();

  // Bind by name where this TensorRT can; older ones take the buffers with each call.
  if (const auto count = s.engine->num_io_tensors()) {
    for (int i = 0; i < *count; ++i) {
      const std::string name = s.engine->get_tensor_name(i);
      const bool is_input = s.engine->get_tensor_mode(name) == TensorIOMode::kInput;
      const CallResult bound = s.context->set_tensor_address(name, is_input ? s.input : s.output);
      if (bound == CallResult::kUnsupported) break;
      if (bound == CallResult::kRefused) {
        throw RuntimeError("TensorRT refused the address of tensor " + name);
      }
    }
  }
}

EngineRunner::~EngineRunner() = default;

FloatTensor EngineRunner::run(const FloatTensor& input) {
  const std::lock_guard lock(mutex_);
  State& s = *state_;
  const std::vector<std::int64_t> expected{1, 3, s.height, s.width};
  if (input.shape != expected || input.values.size() * sizeof(float) != s.input_bytes) {
    // Never copy more (or less) than the device buffer holds.
    throw ValueError("TensorRT input must be a 1x3x" + std::to_string(s.height) + "x" +
                     std::to_string(s.width) + " tensor of 32-bit floats, got " +
                     input.shape_text() + " with " + std::to_string(input.values.size()) +
                     " values");
  }
  // The device context is current only where it was made; every caller's thread needs it.
  s.cuda.make_context_current();

  FloatTensor output{{1, kOutputRows, kOutputColumns}, std::vector<float>(kOutputValues)};
  StreamDrain drain(s.cuda, s.stream);
  s.cuda.copy_to_device_async(s.input, input.values.data(), s.input_bytes, s.stream);

  const std::array<DevicePointer, 2> bindings{s.input, s.output};
  CallResult queued = s.context->execute_async_v3(s.stream);
  if (queued == CallResult::kUnsupported) queued = s.context->execute_async_v2(bindings, s.stream);
  if (queued == CallResult::kUnsupported) queued = s.context->execute_async(1, bindings, s.stream);
  if (queued == CallResult::kUnsupported) {
    throw RuntimeError("Failed to execute TensorRT inference - no compatible API found");
  }
  if (queued == CallResult::kRefused) {
    // The output buffer still holds the previous run's rows: never return them.
    throw RuntimeError("TensorRT refused the inference");
  }

  s.cuda.copy_to_host_async(output.values.data(), s.output, kOutputBytes, s.stream);
  drain.wait();
  return output;
}

}  // namespace tavrin::tensorrt
