// Glue that lets the library's own detector and reader (or any class with the same
// `detector` / `predict` members) serve the one-call pipeline without a copy of their code.
//
//   auto detector = tavrin::tv_anpr_detector_v17("640p_fp32");
//   tavrin::DetectorAdapter pipeline_detector(*detector);
#pragma once

#include <opencv2/core/mat.hpp>
#include <string>
#include <utility>
#include <vector>

#include "recognition/pipeline_interfaces.hpp"

namespace tavrin {

// Wraps a detector whose `detector(const cv::Mat&)` returns records with `bbox` (four
// numbers) and `score`. Holds a reference: the detector must outlive the adapter.
template <typename Detector>
class DetectorAdapter final : public PipelineDetector {
 public:
  explicit DetectorAdapter(const Detector& detector) : detector_(detector) {}

  [[nodiscard]] std::vector<PipelineDetection> detector(const cv::Mat& bgr) const override {
    std::vector<PipelineDetection> detections;
    for (const auto& plate : detector_.detector(bgr)) {
      detections.push_back(
          {{static_cast<double>(plate.bbox[0]), static_cast<double>(plate.bbox[1]),
            static_cast<double>(plate.bbox[2]), static_cast<double>(plate.bbox[3])},
           static_cast<double>(plate.score)});
    }
    return detections;
  }

 private:
  const Detector& detector_;
};

// Wraps a reader whose `predict` takes one picture or a vector of pictures and answers
// records with `text` and `confidence`. Holds a reference: the reader must outlive it.
template <typename Reader>
class ReaderAdapter final : public PipelineReader {
 public:
  explicit ReaderAdapter(const Reader& reader, std::string class_name)
      : reader_(reader), class_name_(std::move(class_name)) {}

  [[nodiscard]] PipelineReading predict(const cv::Mat& bgr) const override {
    auto reading = reader_.predict(bgr);
    return {std::move(reading.text), reading.confidence};
  }

  [[nodiscard]] std::vector<PipelineReading> predict(
      const std::vector<cv::Mat>& bgr_batch) const override {
    std::vector<PipelineReading> readings;
    for (auto& reading : reader_.predict(bgr_batch)) {
      readings.push_back({std::move(reading.text), reading.confidence});
    }
    return readings;
  }

  [[nodiscard]] std::string class_name() const override { return class_name_; }

 private:
  const Reader& reader_;
  std::string class_name_;
};

}  // namespace tavrin
