// The plate detector's base class: construction (back-end resolution, model file name,
// loading through the model store), and the detection path (pre-processing, model run,
// post-processing). Back-end subclasses supply initialize_backend and run_inference.
//
//   auto detector = tavrin::tv_anpr_detector_v17("640p_fp32");
//   for (const auto& plate : detector->detector(bgr)) use(plate.bbox, plate.score);
#pragma once

#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/float_tensor.hpp"
#include "recognition/plate_detection.hpp"

namespace tavrin {

class tv_anpr_detector_v17_base {
 public:
  virtual ~tv_anpr_detector_v17_base() = default;
  tv_anpr_detector_v17_base(const tv_anpr_detector_v17_base&) = delete;
  tv_anpr_detector_v17_base& operator=(const tv_anpr_detector_v17_base&) = delete;

  // Finds the plates in a blue-green-red 8-bit picture. An empty Mat (no picture) gives an
  // empty list without running the model. Throws RuntimeError "Detector not initialized"
  // before loading finished, ValueError for a picture that is not 8-bit with 3 channels,
  // and passes back-end errors on; the detector stays usable. Thread-safe: the ONNX Runtime
  // back-ends run calls in parallel, the TensorRT back-end one at a time.
  [[nodiscard]] std::vector<PlateDetection> detector(const cv::Mat& image) const;

  // The steps of detector(), public for measurement and tests.
  [[nodiscard]] FloatTensor preprocess(const cv::Mat& image) const;
  // Runs the model on a 1 x 3 x H x W tensor. The base class throws NotImplementedError.
  [[nodiscard]] virtual FloatTensor run_inference(const FloatTensor& input) const;
  [[nodiscard]] std::vector<PlateDetection> postprocess(const FloatTensor& output, int height,
                                                        int width) const;

  [[nodiscard]] const std::string& backend() const { return backend_; }
  [[nodiscard]] const std::optional<std::string>& precision() const { return precision_; }
  [[nodiscard]] const std::optional<std::string>& resolution() const { return resolution_; }
  [[nodiscard]] int input_height() const { return input_height_; }
  [[nodiscard]] int input_width() const { return input_width_; }
  [[nodiscard]] float conf_thres() const { return conf_thres_; }
  [[nodiscard]] float iou_thres() const { return iou_thres_; }
  [[nodiscard]] bool initialized() const { return initialized_; }
  [[nodiscard]] int verbose() const { return verbose_; }
  // The model file name asked of the model store, e.g. "640p_fp32".
  [[nodiscard]] const std::string& model_file_name() const { return model_file_name_; }

 protected:
  // Stores the settings and resolves the back-end; loads nothing. Each concrete subclass
  // ends its constructor with download_and_load_model(model_file_name()), so that loading
  // reaches its own initialize_backend.
  tv_anpr_detector_v17_base(std::optional<std::string> resolution,
                            const std::optional<std::string>& backend,
                            const std::optional<std::string>& precision, double conf_thres,
                            double iou_thres);

  // Asks the model store for the file, reads it into model_bytes() and builds the back-end.
  // A ValueError (the model store's message) is rethrown as RuntimeError with the same text;
  // every other failure as RuntimeError "Model load failed (dv17)".
  void download_and_load_model(const std::string& model_file_name);

  // Builds the back-end from model_bytes(). The base class throws NotImplementedError.
  virtual void initialize_backend();

  [[nodiscard]] const std::string& model_bytes() const { return model_bytes_; }

 private:
  void load_model(const std::string& model_file_name);

  std::string backend_;
  std::optional<std::string> precision_;
  std::optional<std::string> resolution_;
  int input_height_ = 640;
  int input_width_ = 640;
  float conf_thres_ = 0.25F;
  float iou_thres_ = 0.5F;
  std::string model_bytes_;
  std::string model_file_name_;
  bool initialized_ = false;
  int verbose_ = 0;
  // The model input of the last detector() call, refilled by the next one of the same size so
  // that a call neither allocates nor clears megabytes; a call that finds it in use by
  // another thread builds its own.
  mutable std::mutex input_mutex_;
  mutable FloatTensor input_;
};

}  // namespace tavrin
