// The TensorRT back-end of the plate detector: runs a serialised engine through
// tensorrt::EngineRunner (one context, device buffers, one stream; calls serialised; input
// exactly 1 x 3 x H x W, output always 1 x 50 x 5).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "recognition/detector_base.hpp"
#include "recognition/tensorrt/tensorrt_platform.hpp"

namespace tavrin {
namespace tensorrt {
class EngineRunner;
}

class tv_anpr_detector_v17_trt final : public tv_anpr_detector_v17_base {
 public:
  // Loads the engine with the TensorRT found on this machine (none: the load fails with
  // "Model load failed (dv17)"). Throws RuntimeError as tv_anpr_detector_v17_base describes.
  explicit tv_anpr_detector_v17_trt(std::optional<std::string> resolution,
                                    const std::optional<std::string>& backend = "auto",
                                    const std::optional<std::string>& precision = "auto",
                                    double conf_thres = 0.25, double iou_thres = 0.5);
  // The same with a given TensorRT platform; null stands for a machine without TensorRT.
  tv_anpr_detector_v17_trt(std::shared_ptr<tensorrt::Platform> platform,
                           std::optional<std::string> resolution,
                           const std::optional<std::string>& backend = "auto",
                           const std::optional<std::string>& precision = "auto",
                           double conf_thres = 0.25, double iou_thres = 0.5);
  ~tv_anpr_detector_v17_trt() override;

  // See tensorrt::EngineRunner::run. Thread-safe: calls on one object run one at a time.
  [[nodiscard]] FloatTensor run_inference(const FloatTensor& input) const override;

 protected:
  void initialize_backend() override;

 private:
  std::shared_ptr<tensorrt::Platform> platform_;
  std::unique_ptr<tensorrt::EngineRunner> runner_;
};

}  // namespace tavrin
