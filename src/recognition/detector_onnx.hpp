// The ONNX Runtime back-ends of the plate detector: one class per execution provider list
// (CPU; CUDA then CPU; DirectML then CPU). The session is built once from the model bytes
// in memory and may be run from many threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recognition/detector_base.hpp"

namespace tavrin {
namespace tavrin_anpr_d_v17::detail {

class OnnxDetectorSession;

// Shared by the three ONNX Runtime classes, which differ only in their provider list.
class onnx_detector : public tv_anpr_detector_v17_base {
 public:
  ~onnx_detector() override;
  // Thread-safe: ONNX Runtime sessions run concurrently.
  [[nodiscard]] FloatTensor run_inference(const FloatTensor& input) const override;
  // The providers the session was asked for: the class's list less those ONNX Runtime
  // does not offer.
  [[nodiscard]] const std::vector<std::string>& session_providers() const;

 protected:
  onnx_detector(std::vector<std::string> providers, std::optional<std::string> resolution,
                const std::optional<std::string>& backend,
                const std::optional<std::string>& precision, double conf_thres, double iou_thres);
  void initialize_backend() override;

 private:
  std::vector<std::string> providers_;
  std::unique_ptr<OnnxDetectorSession> session_;
};

}  // namespace tavrin_anpr_d_v17::detail

class tv_anpr_detector_v17_cpu final : public tavrin_anpr_d_v17::detail::onnx_detector {
 public:
  // Loads the model; throws RuntimeError as tv_anpr_detector_v17_base describes.
  explicit tv_anpr_detector_v17_cpu(std::optional<std::string> resolution,
                                    const std::optional<std::string>& backend = "auto",
                                    const std::optional<std::string>& precision = "auto",
                                    double conf_thres = 0.25, double iou_thres = 0.5);
};

class tv_anpr_detector_v17_cuda final : public tavrin_anpr_d_v17::detail::onnx_detector {
 public:
  explicit tv_anpr_detector_v17_cuda(std::optional<std::string> resolution,
                                     const std::optional<std::string>& backend = "auto",
                                     const std::optional<std::string>& precision = "auto",
                                     double conf_thres = 0.25, double iou_thres = 0.5);
};

class tv_anpr_detector_v17_dml final : public tavrin_anpr_d_v17::detail::onnx_detector {
 public:
  explicit tv_anpr_detector_v17_dml(std::optional<std::string> resolution,
                                    const std::optional<std::string>& backend = "auto",
                                    const std::optional<std::string>& precision = "auto",
                                    double conf_thres = 0.25, double iou_thres = 0.5);
};

}  // namespace tavrin
