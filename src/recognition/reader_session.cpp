#include "recognition/reader_session.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::reader {
namespace {

constexpr const char* kCpu = "CPUExecutionProvider";
constexpr const char* kCuda = "CUDAExecutionProvider";
constexpr const char* kDirectMl = "DmlExecutionProvider";

bool offered(const std::vector<std::string>& available, const char* provider) {
  return std::find(available.begin(), available.end(), provider) != available.end();
}

Ort::SessionOptions options_for(const std::vector<std::string>& providers) {
  Ort::SessionOptions options;
  for (const std::string& provider : providers) {
    if (provider == kCuda) {
      options.AppendExecutionProvider_CUDA(OrtCUDAProviderOptions{});
    } else if (provider == kDirectMl) {
      options.AppendExecutionProvider("DML");
    }
  }
  return options;  // the CPU provider is always last and needs no registration
}

}  // namespace

std::vector<std::string> reader_provider_order(const std::optional<std::string>& backend,
                                               const std::vector<std::string>& available) {
  std::vector<std::string> order;
  if (backend != "cpu") {
    if (backend != "dml" && offered(available, kCuda)) order.emplace_back(kCuda);
    if (offered(available, kDirectMl)) order.emplace_back(kDirectMl);
  }
  order.emplace_back(kCpu);
  return order;
}

void OrtValueRelease::operator()(OrtValue* value) const noexcept {
  Ort::GetApi().ReleaseValue(value);
}

// What every run needs besides the tensors, made once: the names and the CPU memory
// description (all read-only while runs go on, so runs on several threads share them).
struct ReaderSession::Impl {
  Ort::Session session{nullptr};
  std::string input_name;
  std::string output_name;
  const char* input_names[1] = {nullptr};
  const char* output_names[1] = {nullptr};
  Ort::MemoryInfo memory{nullptr};
  std::string first_provider;
};

ReaderSession::ReaderSession(std::span<const std::byte> model_bytes,
                             const std::vector<std::string>& providers)
    : impl_(std::make_unique<Impl>()) {
  Ort::Env& env = onnxruntime::environment();
  impl_->session =
      Ort::Session(env, model_bytes.data(), model_bytes.size(), options_for(providers));
  Ort::AllocatorWithDefaultOptions allocator;
  impl_->input_name = impl_->session.GetInputNameAllocated(0, allocator).get();
  impl_->output_name = impl_->session.GetOutputNameAllocated(0, allocator).get();
  impl_->input_names[0] = impl_->input_name.c_str();
  impl_->output_names[0] = impl_->output_name.c_str();
  impl_->memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  impl_->first_provider = providers.empty() ? kCpu : providers.front();
}

ReaderSession::~ReaderSession() = default;

const std::string& ReaderSession::first_provider() const { return impl_->first_provider; }

ScoreTensor ReaderSession::run(std::span<const float> input,
                               const std::array<std::int64_t, 4>& shape) const {
  // ONNX Runtime only reads the input, but its API takes a mutable pointer.
  const Ort::Value tensor = Ort::Value::CreateTensor<float>(
      impl_->memory, const_cast<float*>(input.data()), input.size(), shape.data(), shape.size());
  // The runtime allocates the output into this slot (no vector of results to build).
  Ort::Value output{nullptr};
  try {
    impl_->session.Run(Ort::RunOptions{nullptr}, impl_->input_names, &tensor, 1,
                       impl_->output_names, &output, 1);
  } catch (const Ort::Exception& error) {
    throw RuntimeError(error.what());  // for callers that do not see ONNX Runtime's types
  }

  const auto info = output.GetTensorTypeAndShapeInfo();
  const std::vector<std::int64_t> dims = info.GetShape();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
      dims[0] != shape[0]) {
    throw RuntimeError("Reader model output is not a float tensor (N, T, C)");
  }
  ScoreTensor scores;
  scores.images = static_cast<std::size_t>(dims[0]);
  scores.steps = static_cast<std::size_t>(dims[1]);
  scores.classes = static_cast<std::size_t>(dims[2]);
  scores.values = {output.GetTensorData<float>(), info.GetElementCount()};
  scores.output.reset(output.release());
  return scores;
}

}  // namespace tavrin::reader
