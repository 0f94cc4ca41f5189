#include "runtime/single_output_session.hpp"

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::onnxruntime {
namespace {

Ort::Session make_session(const void* model_bytes, std::size_t size,
                          const std::vector<std::string>& providers) {
  Ort::Env& env = quiet_environment();  // loads the runtime, so first
  Ort::SessionOptions options;
  // With the process's global thread pools every session runs on the one shared pool; else
  // the session's own pools get explicit sizes, which also keeps the runtime from pinning
  // their threads to cores (it pins only at its default size).
  if (global_thread_pool_size()) {
    options.DisablePerSessionThreads();
  } else {
    options.SetIntraOpNumThreads(session_intra_op_threads());
    options.SetInterOpNumThreads(1);
  }
  const char* spinning = thread_spinning() ? "1" : "0";
  options.AddConfigEntry("session.intra_op.allow_spinning", spinning);
  options.AddConfigEntry("session.inter_op.allow_spinning", spinning);
  for (const std::string& provider : providers) {
    if (provider == "CUDAExecutionProvider") {
      options.AppendExecutionProvider_CUDA(OrtCUDAProviderOptions{});
    } else if (provider == "DmlExecutionProvider") {
      options.AppendExecutionProvider("DML");
    }
  }
  // The CPU provider needs no request: it runs whatever the others leave.
  return {env, model_bytes, size, options};
}

}  // namespace

Ort::Env& quiet_environment() {
  static Ort::Env& env = []() -> Ort::Env& {
    Ort::Env& shared = environment();
    try {
      shared.UpdateEnvWithCustomLogLevel(ORT_LOGGING_LEVEL_ERROR);
    } catch (const Ort::Exception&) {  // an older runtime may lack it
    }
    try {
      shared.DisableTelemetryEvents();
    } catch (const Ort::Exception&) {  // telemetry is best effort either way
    }
    return shared;
  }();
  return env;
}

SingleOutputSession::SingleOutputSession(const void* model_bytes, std::size_t size,
                                         const std::vector<std::string>& providers)
    : session_(make_session(model_bytes, size, providers)) {
  if (session_.GetInputCount() < 1 || session_.GetOutputCount() < 1) {
    throw RuntimeError("The model has no input or no output");
  }
  Ort::AllocatorWithDefaultOptions allocator;
  input_name_ = session_.GetInputNameAllocated(0, allocator).get();
  output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
  input_names_[0] = input_name_.c_str();
  output_names_[0] = output_name_.c_str();
  memory_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
}

Ort::Value SingleOutputSession::run(std::span<const float> input,
                                    std::span<const std::int64_t> shape) const {
  // The runtime only reads the input, but its API takes a mutable pointer.
  const auto tensor = Ort::Value::CreateTensor<float>(memory_, const_cast<float*>(input.data()),
                                                      input.size(), shape.data(), shape.size());
  Ort::Value output{nullptr};
  session_.Run(Ort::RunOptions{nullptr}, input_names_, &tensor, 1, output_names_, &output, 1);
  return output;
}

}  // namespace tavrin::onnxruntime
