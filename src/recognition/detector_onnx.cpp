/*
 * Connects the detector base class to an ONNX Runtime session. Each final class hands its provider
 * list to onnx_detector and then starts loading; the base reads the model file and calls back into
 * initialize_backend, which builds session_ from those bytes. From then on run_inference forwards
 * to the session.
 */
#include "recognition/detector_onnx.hpp"

#include <utility>

#include "core/errors.hpp"
#include "recognition/onnx_detector_session.hpp"

namespace tavrin {
namespace tavrin_anpr_d_v17::detail {

onnx_detector::onnx_detector(std::vector<std::string> providers,
                             std::optional<std::string> resolution,
                             const std::optional<std::string>& backend,
                             const std::optional<std::string>& precision, double conf_thres,
                             double iou_thres)
    : tv_anpr_detector_v17_base(std::move(resolution), backend, precision, conf_thres, iou_thres),
      providers_(std::move(providers)) {}

// Defined here, where OnnxDetectorSession is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
onnx_detector::~onnx_detector() = default;

const std::vector<std::string>& onnx_detector::session_providers() const {
  // Until the session exists this is the list asked for, afterwards the session's own list.
  return session_ ? session_->providers() : providers_;
}

void onnx_detector::initialize_backend() {
  session_ = std::make_unique<OnnxDetectorSession>(model_bytes(), providers_);
}

FloatTensor onnx_detector::run_inference(const FloatTensor& input) const {
  // run_inference is public and can be called without detector(), so the initialized_ test there
  // does not cover it.
  if (!session_) throw RuntimeError("Detector not initialized");
  return session_->run(input);
}

}  // namespace tavrin_anpr_d_v17::detail

tv_anpr_detector_v17_cpu::tv_anpr_detector_v17_cpu(std::optional<std::string> resolution,
                                                   const std::optional<std::string>& backend,
                                                   const std::optional<std::string>& precision,
                                                   double conf_thres, double iou_thres)
    : onnx_detector({"CPUExecutionProvider"}, std::move(resolution), backend, precision, conf_thres,
                    iou_thres) {
  // Loading waits for this body because a virtual call from the base constructor would reach the
  // base initialize_backend, which throws, and providers_ would not be set yet.
  download_and_load_model(model_file_name());
}

// ONNX Runtime gives providers priority in list order, so the CPU takes only the operations CUDA
// does not.
tv_anpr_detector_v17_cuda::tv_anpr_detector_v17_cuda(std::optional<std::string> resolution,
                                                     const std::optional<std::string>& backend,
                                                     const std::optional<std::string>& precision,
                                                     double conf_thres, double iou_thres)
    : onnx_detector({"CUDAExecutionProvider", "CPUExecutionProvider"}, std::move(resolution),
                    backend, precision, conf_thres, iou_thres) {
  download_and_load_model(model_file_name());
}

// The order matters here as well: DirectML has to stand before the CPU to be preferred.
tv_anpr_detector_v17_dml::tv_anpr_detector_v17_dml(std::optional<std::string> resolution,
                                                   const std::optional<std::string>& backend,
                                                   const std::optional<std::string>& precision,
                                                   double conf_thres, double iou_thres)
    : onnx_detector({"DmlExecutionProvider", "CPUExecutionProvider"}, std::move(resolution),
                    backend, precision, conf_thres, iou_thres) {
  download_and_load_model(model_file_name());
}

}  // namespace tavrin
