// Stopwatches inside one pipeline call at the runtime's default thread count: a detector that
// is the library's CPU detector (same class chain, same model, same session defaults) but
// notes how long its model run took, and pipeline adapters that note how long the detector
// and reader calls took. The pipeline is timed as a whole around them, so every figure of a
// round comes from the same call.
//
//   tavrin::bench::TimedCpuDetector detector;
//   tavrin::bench::TimedDetectorCalls calls(detector);  // pass `calls` to the pipeline
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "recognition/detector_onnx.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_interfaces.hpp"

namespace tavrin::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What tv_anpr_detector_v17("640p_fp32", "cpu") builds (tv_anpr_detector_v17_cpu is final,
// so the same base with the same arguments), with a stopwatch around the model run.
class TimedCpuDetector final : public tavrin_anpr_d_v17::detail::onnx_detector {
 public:
  TimedCpuDetector()
      : onnx_detector({"CPUExecutionProvider"}, std::string("640p"), std::string("cpu"),
                      std::string("fp32"), 0.25, 0.5) {
    download_and_load_model(model_file_name());
  }

  [[nodiscard]] FloatTensor run_inference(const FloatTensor& input) const override {
    const auto start = Clock::now();
    FloatTensor output = onnx_detector::run_inference(input);
    run_ms = ms_since(start);
    return output;
  }

  // The last model run.
  mutable double run_ms = 0.0;
};

// The pipeline's detector, timing each call (the whole detector() of the library).
class TimedDetectorCalls final : public PipelineDetector {
 public:
  explicit TimedDetectorCalls(const tv_anpr_detector_v17_base& detector) : adapter_(detector) {}

  [[nodiscard]] std::vector<PipelineDetection> detector(const cv::Mat& bgr) const override {
    const auto start = Clock::now();
    auto detections = adapter_.detector(bgr);
    call_ms = ms_since(start);
    return detections;
  }

  // The last call.
  mutable double call_ms = 0.0;

 private:
  DetectorAdapter<tv_anpr_detector_v17_base> adapter_;
};

// The pipeline's reader, adding up the time of its predict calls.
template <typename Reader>
class TimedReaderCalls final : public PipelineReader {
 public:
  TimedReaderCalls(const Reader& reader, std::string class_name)
      : adapter_(reader, std::move(class_name)) {}

  [[nodiscard]] PipelineReading predict(const cv::Mat& bgr) const override {
    const auto start = Clock::now();
    auto reading = adapter_.predict(bgr);
    calls_ms += ms_since(start);
    return reading;
  }

  [[nodiscard]] std::vector<PipelineReading> predict(
      const std::vector<cv::Mat>& bgr_batch) const override {
    const auto start = Clock::now();
    auto readings = adapter_.predict(bgr_batch);
    calls_ms += ms_since(start);
    return readings;
  }

  [[nodiscard]] std::string class_name() const override { return adapter_.class_name(); }

  // The calls since the last reset.
  mutable double calls_ms = 0.0;

 private:
  ReaderAdapter<Reader> adapter_;
};

}  // namespace tavrin::bench
