/*
 * Chooses execution providers, builds an ONNX Runtime session from bytes in memory and runs
 * batches through it. The output tensor passes to the caller inside a ScoreTensor, so the scores
 * are read without a copy.
 */
#include "recognition/reader_session.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"

namespace tavrin::reader {
namespace {

constexpr const char* kCpu = "CPUExecutionProvider";
constexpr const char* kCuda = "CUDAExecutionProvider";
constexpr const char* kDirectMl = "DmlExecutionProvider";

bool offered(const std::vector<std::string>& available, const char* provider) {
  return std::find(available.begin(), available.end(), provider) != available.end();
}

}  // namespace

std::vector<std::string> reader_provider_order(const std::optional<std::string>& backend,
                                               const std::vector<std::string>& available) {
  std::vector<std::string> order;
  // An absent back-end compares unequal to both texts and so takes the automatic path. With CUDA
  // and CPU available, "dml" yields CPU alone, because CUDA is skipped and DirectML is not
  // offered.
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

struct ReaderSession::Impl {
  Impl(std::span<const std::byte> model_bytes, const std::vector<std::string>& providers)
      : session(model_bytes.data(), model_bytes.size(), providers),
        first_provider(providers.empty() ? kCpu : providers.front()) {}

  onnxruntime::SingleOutputSession session;
  std::string first_provider;
};

ReaderSession::ReaderSession(std::span<const std::byte> model_bytes,
                             const std::vector<std::string>& providers)
    : impl_(std::make_unique<Impl>(model_bytes, providers)) {}

// Defined here because destroying impl_ needs the complete Impl type, which the header only
// declares.
ReaderSession::~ReaderSession() = default;

const std::string& ReaderSession::first_provider() const { return impl_->first_provider; }

ScoreTensor ReaderSession::run(std::span<const float> input,
                               const std::array<std::int64_t, 4>& shape) const {
  Ort::Value output{nullptr};
  try {
    output = impl_->session.run(input, shape);
  } catch (const Ort::Exception& error) {
    throw RuntimeError(error.what());  // for callers that do not see ONNX Runtime's types
  }

  const auto info = output.GetTensorTypeAndShapeInfo();
  const std::vector<std::int64_t> dims = info.GetShape();
  // The first dimension must equal the batch size, since callers slice the scores by image and
  // expect one result per crop.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
      dims[0] != shape[0]) {
    throw RuntimeError("Reader model output is not a float tensor (N, T, C)");
  }
  ScoreTensor scores;
  scores.images = static_cast<std::size_t>(dims[0]);
  scores.steps = static_cast<std::size_t>(dims[1]);
  scores.classes = static_cast<std::size_t>(dims[2]);
  scores.values = {output.GetTensorData<float>(), info.GetElementCount()};
  // release() gives up ownership without freeing, so the pointer already stored in `values` stays
  // valid under the new owner.
  scores.output.reset(output.release());
  return scores;
}

}  // namespace tavrin::reader
