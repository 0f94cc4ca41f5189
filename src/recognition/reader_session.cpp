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

struct ReaderSession::Impl {
  Ort::Session session{nullptr};
  std::string input_name;
  std::string output_name;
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
  impl_->first_provider = providers.empty() ? kCpu : providers.front();
}

ReaderSession::~ReaderSession() = default;

const std::string& ReaderSession::first_provider() const { return impl_->first_provider; }

ScoreTensor ReaderSession::run(std::span<const float> input,
                               const std::array<std::int64_t, 4>& shape) const {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // ONNX Runtime only reads the input, but its API takes a mutable pointer.
  const Ort::Value tensor = Ort::Value::CreateTensor<float>(
      memory, const_cast<float*>(input.data()), input.size(), shape.data(), shape.size());
  const char* input_name = impl_->input_name.c_str();
  const char* output_name = impl_->output_name.c_str();
  std::vector<Ort::Value> outputs;
  try {
    outputs =
        impl_->session.Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, &output_name, 1);
  } catch (const Ort::Exception& error) {
    throw RuntimeError(error.what());  // for callers that do not see ONNX Runtime's types
  }

  const Ort::Value& output = outputs.front();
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
  const float* data = output.GetTensorData<float>();
  scores.values.assign(data, data + info.GetElementCount());
  return scores;
}

}  // namespace tavrin::reader
