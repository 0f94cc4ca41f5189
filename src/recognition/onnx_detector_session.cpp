#include "recognition/onnx_detector_session.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {

// What every run needs besides the tensors, made once: the names and the CPU memory
// description (read-only while runs go on, so runs on several threads share them).
struct OnnxDetectorSession::Impl {
  Ort::Session session{nullptr};
  std::string input_name;
  std::string output_name;
  const char* input_names[1] = {nullptr};
  const char* output_names[1] = {nullptr};
  Ort::MemoryInfo memory{nullptr};
  std::vector<std::string> providers;
};

namespace {

// The runtime-wide settings the detector wants: errors only in the log, no telemetry.
Ort::Env& detector_environment() {
  static Ort::Env& env = []() -> Ort::Env& {
    Ort::Env& shared = onnxruntime::environment();
    shared.UpdateEnvWithCustomLogLevel(ORT_LOGGING_LEVEL_ERROR);
    try {
      shared.DisableTelemetryEvents();
    } catch (const Ort::Exception&) {
      // Telemetry is optional; a build without it is fine.
    }
    return shared;
  }();
  return env;
}

// Only providers that this runtime offers are requested: the C++ API refuses the others.
std::vector<std::string> offered(const std::vector<std::string>& wanted) {
  const auto available = onnxruntime::available_providers();
  std::vector<std::string> kept;
  for (const auto& name : wanted) {
    if (std::find(available.begin(), available.end(), name) != available.end()) {
      kept.push_back(name);
    }
  }
  return kept;
}

void append_provider(Ort::SessionOptions& options, const std::string& provider) {
  if (provider == "CUDAExecutionProvider") {
    options.AppendExecutionProvider_CUDA(OrtCUDAProviderOptions{});
  } else if (provider == "DmlExecutionProvider") {
    options.AppendExecutionProvider("DML", {});
  }
  // The CPU provider needs no request: it runs whatever the others leave.
}

}  // namespace

OnnxDetectorSession::OnnxDetectorSession(std::string_view model_bytes,
                                         const std::vector<std::string>& providers)
    : impl_(std::make_unique<Impl>()) {
  Ort::Env& env = detector_environment();
  impl_->providers = offered(providers);
  Ort::SessionOptions options;
  for (const auto& provider : impl_->providers) append_provider(options, provider);
  impl_->session = Ort::Session(env, model_bytes.data(), model_bytes.size(), options);
  if (impl_->session.GetInputCount() < 1 || impl_->session.GetOutputCount() < 1) {
    throw RuntimeError("The detector model has no input or no output");
  }
  Ort::AllocatorWithDefaultOptions allocator;
  impl_->input_name = impl_->session.GetInputNameAllocated(0, allocator).get();
  impl_->output_name = impl_->session.GetOutputNameAllocated(0, allocator).get();
  impl_->input_names[0] = impl_->input_name.c_str();
  impl_->output_names[0] = impl_->output_name.c_str();
  impl_->memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
}

OnnxDetectorSession::~OnnxDetectorSession() = default;
OnnxDetectorSession::OnnxDetectorSession(OnnxDetectorSession&&) noexcept = default;
OnnxDetectorSession& OnnxDetectorSession::operator=(OnnxDetectorSession&&) noexcept = default;

const std::vector<std::string>& OnnxDetectorSession::providers() const { return impl_->providers; }

FloatTensor OnnxDetectorSession::run(const FloatTensor& input) const {
  if (input.shape_elements() != static_cast<std::int64_t>(input.values.size())) {
    throw ValueError("Input tensor shape " + input.shape_text() + " does not match its " +
                     std::to_string(input.values.size()) + " values");
  }
  // The runtime only reads the input buffer.
  const auto tensor =
      Ort::Value::CreateTensor<float>(impl_->memory, const_cast<float*>(input.values.data()),
                                      input.values.size(), input.shape.data(), input.shape.size());
  // The runtime allocates the output into this slot (no vector of results to build).
  Ort::Value output{nullptr};
  impl_->session.Run(Ort::RunOptions{nullptr}, impl_->input_names, &tensor, 1, impl_->output_names,
                     &output, 1);
  if (!output.IsTensor()) throw TypeError("The detector model's output is not a tensor");
  const auto info = output.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw TypeError("The detector model's output is not made of 32-bit floats");
  }
  FloatTensor result;
  result.shape = info.GetShape();
  const float* data = output.GetTensorData<float>();
  result.values.assign(data, data + info.GetElementCount());
  return result;
}

}  // namespace tavrin::tavrin_anpr_d_v17::detail
