/*
 * Runs the plate detector on TensorRT. Both constructors end in the one taking a platform, which
 * stores it and then loads the model; initialize_backend builds the engine runner from the model
 * bytes and input size, and run_inference hands tensors to that runner.
 */
#include "recognition/detector_tensorrt.hpp"

#include <utility>

#include "core/errors.hpp"
#include "recognition/tensorrt/tensorrt_engine_runner.hpp"

namespace tavrin {

tv_anpr_detector_v17_trt::tv_anpr_detector_v17_trt(std::optional<std::string> resolution,
                                                   const std::optional<std::string>& backend,
                                                   const std::optional<std::string>& precision,
                                                   double conf_thres, double iou_thres)
    : tv_anpr_detector_v17_trt(tensorrt::installed_platform(), std::move(resolution), backend,
                               precision, conf_thres, iou_thres) {}

tv_anpr_detector_v17_trt::tv_anpr_detector_v17_trt(std::shared_ptr<tensorrt::Platform> platform,
                                                   std::optional<std::string> resolution,
                                                   const std::optional<std::string>& backend,
                                                   const std::optional<std::string>& precision,
                                                   double conf_thres, double iou_thres)
    : tv_anpr_detector_v17_base(std::move(resolution), backend, precision, conf_thres, iou_thres),
      platform_(std::move(platform)) {
  // Stays in this body: while the base constructor runs, platform_ is not yet set and virtual
  // calls do not reach this class's overrides.
  download_and_load_model(model_file_name());
}

// Defined here, where EngineRunner is a complete type, as unique_ptr needs in order to delete it.
tv_anpr_detector_v17_trt::~tv_anpr_detector_v17_trt() = default;

void tv_anpr_detector_v17_trt::initialize_backend() {
  if (!platform_) throw RuntimeError("TensorRT not available");
  // platform_ is declared before runner_, so the runner is destroyed while this object still holds
  // the platform.
  runner_ = std::make_unique<tensorrt::EngineRunner>(*platform_, model_bytes(), input_height(),
                                                     input_width());
}

FloatTensor tv_anpr_detector_v17_trt::run_inference(const FloatTensor& input) const {
  if (!runner_) throw RuntimeError("Detector not initialized");
  return runner_->run(input);
}

}  // namespace tavrin
