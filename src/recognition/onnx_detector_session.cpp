/*
 * Runs the detector model behind a private Impl, so that callers handle only FloatTensor and
 * provider names. Construction narrows the wanted providers to the available ones and opens the
 * session with that same list. Each run checks the input, executes the model, checks the output's
 * type and copies it out.
 */
#include "recognition/onnx_detector_session.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

// Only providers that this runtime offers are requested: the C++ API refuses the others.
std::vector<std::string> offered(const std::vector<std::string>& wanted) {
  // The result follows the order of `wanted`, not ONNX Runtime's, and is empty when nothing
  // matches.
  const auto available = onnxruntime::available_providers();
  std::vector<std::string> kept;
  for (const auto& name : wanted) {
    if (std::find(available.begin(), available.end(), name) != available.end()) {
      kept.push_back(name);
    }
  }
  return kept;
}

}  // namespace

struct OnnxDetectorSession::Impl {
  Impl(std::string_view model_bytes, const std::vector<std::string>& wanted)
      : providers(offered(wanted)), session(model_bytes.data(), model_bytes.size(), providers) {}

  // Must stay declared before `session`: members are initialised in declaration order, and the
  // session's initialiser reads this list.
  std::vector<std::string> providers;
  onnxruntime::SingleOutputSession session;
};

OnnxDetectorSession::OnnxDetectorSession(std::string_view model_bytes,
                                         const std::vector<std::string>& providers)
    : impl_(std::make_unique<Impl>(model_bytes, providers)) {}

// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Impl. A moved-from object has no Impl, so neither run nor providers may be called on it.
OnnxDetectorSession::~OnnxDetectorSession() = default;
OnnxDetectorSession::OnnxDetectorSession(OnnxDetectorSession&&) noexcept = default;
OnnxDetectorSession& OnnxDetectorSession::operator=(OnnxDetectorSession&&) noexcept = default;

const std::vector<std::string>& OnnxDetectorSession::providers() const { return impl_->providers; }

FloatTensor OnnxDetectorSession::run(const FloatTensor& input) const {
  if (input.shape_elements() != static_cast<std::int64_t>(input.values.size())) {
    throw ValueError("Input tensor shape " + input.shape_text() + " does not match its " +
                     std::to_string(input.values.size()) + " values");
  }
  const Ort::Value output = impl_->session.run(input.values, input.shape);
  if (!output.IsTensor()) throw TypeError("The detector model's output is not a tensor");
  const auto info = output.GetTensorTypeAndShapeInfo();
  // GetTensorData converts nothing, so the element type has to be settled before the buffer is
  // read as floats.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw TypeError("The detector model's output is not made of 32-bit floats");
  }
  FloatTensor result;
  result.shape = info.GetShape();
  const float* data = output.GetTensorData<float>();
  // Copies the values because the output's buffer is released with `output` when this function
  // returns.
  result.values.assign(data, data + info.GetElementCount());
  return result;
}

}  // namespace tavrin::tavrin_anpr_d_v17::detail
