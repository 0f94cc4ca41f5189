// Small implementers of the pipeline's interfaces for its tests: a detector with fixed
// boxes, a reader whose text describes the picture it was given, and a scripted
// make/model/colour back-end (the cloud service and llama-server are not on this machine).
#pragma once

#include <chrono>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recognition/pipeline_interfaces.hpp"

namespace tavrin::testing {

class FixedDetector final : public PipelineDetector {
 public:
  explicit FixedDetector(std::vector<PipelineDetection> detections)
      : detections_(std::move(detections)) {}
  std::vector<PipelineDetection> detector(const cv::Mat& bgr) const override {
    ++calls;
    seen_size = bgr.size();
    return detections_;
  }
  mutable int calls = 0;
  mutable cv::Size seen_size;

 private:
  std::vector<PipelineDetection> detections_;
};

// Text: "<width>x<height>:<b>,<g>,<r>" of the picture's top-left pixel; confidence 90.
inline std::string describe_picture(const cv::Mat& bgr) {
  const auto pixel = bgr.at<cv::Vec3b>(0, 0);
  return std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) + ":" +
         std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

class DescribingReader final : public PipelineReader {
 public:
  explicit DescribingReader(std::string class_name = "tv_anpr_ocr_v17_cpu")
      : class_name_(std::move(class_name)) {}
  PipelineReading predict(const cv::Mat& bgr) const override {
    single_calls.push_back(bgr.clone());
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return {describe_picture(bgr), 90};
  }
  std::vector<PipelineReading> predict(const std::vector<cv::Mat>& batch) const override {
    batch_sizes.push_back(batch.size());
    std::vector<PipelineReading> readings;
    for (const auto& picture : batch) readings.push_back({describe_picture(picture), 80});
    if (batch_answers >= 0) readings.resize(static_cast<std::size_t>(batch_answers), {"X", 1});
    return readings;
  }
  std::string class_name() const override { return class_name_; }

  mutable std::vector<cv::Mat> single_calls;
  mutable std::vector<std::size_t> batch_sizes;
  std::chrono::milliseconds delay{0};
  int batch_answers = -1;  // when >= 0, the batch answer is cut or padded to this length

 private:
  std::string class_name_;
};

class ScriptedBackend final : public MMCBackend {
 public:
  using Script = std::function<MMCEnrichResult(const cv::Mat&, const std::vector<MMCPlateQuery>&)>;
  explicit ScriptedBackend(Script script) : script_(std::move(script)) {}
  MMCEnrichResult enrich(const cv::Mat& bgr, const std::vector<MMCPlateQuery>& queries) override {
    ++calls;
    last_queries = queries;
    return script_(bgr, queries);
  }
  int calls = 0;
  std::vector<MMCPlateQuery> last_queries;

 private:
  Script script_;
};

// A picture whose pixel (row, col) is (col % 256, row % 256, 7) in blue, green, red.
inline cv::Mat coordinate_picture(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      bgr.at<cv::Vec3b>(row, col) = {static_cast<uchar>(col % 256), static_cast<uchar>(row % 256),
                                     7};
    }
  }
  return bgr;
}

}  // namespace tavrin::testing
