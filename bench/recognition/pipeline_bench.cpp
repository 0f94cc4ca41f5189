// Measures the one-call pipeline on a 1280 x 720 picture with two plates against the model
// runs inside it: the whole tavrin_anpr_from_cv2 call (detector, two cut-outs, two reads)
// versus one detector model run plus the two reader model runs on the same inputs, timed
// in alternation in the same process. The goal is a pipeline of at most 1.10 times the
// model runs. Prints one "key=value" line per figure (milliseconds, medians).
//
//   pipeline_bench DETECTOR.onnx [rounds]
// DETECTOR.onnx: bench/recognition/make_pipeline_bench_detector.py writes a stand-in; the
// reader is the benchmark reader fixture of tests/fixtures/reader.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "bench_scene.hpp"
#include "recognition/detector_factory.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_preprocess.hpp"
#include "recognition/reader_session.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/shipped_pipeline_models.hpp"
#include "runtime/onnx_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(const std::string& detector_path, int rounds) {
  using namespace tavrin;
  const std::string reader_model = testing::read_fixture("reader_bench.onnx");
  const testing::ShippedPipelineModels models(testing::read_file(detector_path), reader_model,
                                              testing::read_fixture("reader_bench_config.json"));
  const auto detector = tv_anpr_detector_v17("640p_fp32", "cpu");
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  const DetectorAdapter<tv_anpr_detector_v17_base> pipeline_detector(*detector);
  const ReaderAdapter<tv_anpr_ocr_v17_base> pipeline_reader(*reader, "tv_anpr_ocr_v17_base");

  const cv::Mat picture = tavrin::bench::bench_scene(1280, 720);
  const FloatTensor detector_input = detector->preprocess(picture);
  const auto plates = detector->detector(picture);
  if (plates.size() != 2) {
    std::fprintf(stderr, "pipeline_bench: the detector model must find two plates\n");
    return 1;
  }
  // The reader's model runs on exactly the tensors predict builds for the two cut-outs.
  const auto bytes = reinterpret_cast<const std::byte*>(reader_model.data());
  const reader::ReaderSession reader_session(
      {bytes, reader_model.size()},
      reader::reader_provider_order("cpu", onnxruntime::available_providers()));
  const auto [height, width] = reader->input_size();
  std::vector<std::vector<float>> reader_inputs;
  std::vector<cv::Mat> crops;
  for (const auto& plate : plates) {
    const cv::Rect box(cv::Point(static_cast<int>(plate.bbox[0]), static_cast<int>(plate.bbox[1])),
                       cv::Point(static_cast<int>(plate.bbox[2]), static_cast<int>(plate.bbox[3])));
    crops.push_back(picture(box));
    const std::vector<cv::Mat> crop = {crops.back()};
    reader_inputs.push_back(reader::preprocess_batch(crop, height, width));
  }
  const std::array<std::int64_t, 4> shape = {1, 3, height, width};

  std::vector<double> pipeline_ms;
  std::vector<double> detector_ms;
  std::vector<double> reader_ms;
  std::vector<double> detector_call_ms;            // the whole detector call, its own work included
  std::vector<double> reader_call_ms;              // the two predict calls, their own work included
  for (int round = -5; round < rounds; ++round) {  // five warm-up rounds
    auto start = Clock::now();
    const auto result = tavrin_anpr_from_cv2(pipeline_detector, pipeline_reader, picture);
    const double pipeline = ms_since(start);
    if (result.results.size() != 2) return 1;

    start = Clock::now();
    (void)detector->run_inference(detector_input);
    const double detector_run = ms_since(start);

    start = Clock::now();
    (void)detector->detector(picture);
    const double detector_call = ms_since(start);

    double reader_runs = 0.0;
    for (const auto& input : reader_inputs) {
      start = Clock::now();
      (void)reader_session.run(input, shape);
      reader_runs += ms_since(start);
    }
    double reader_calls = 0.0;
    for (const auto& crop : crops) {
      start = Clock::now();
      (void)reader->predict(crop);
      reader_calls += ms_since(start);
    }
    if (round < 0) continue;
    reader_call_ms.push_back(reader_calls);
    pipeline_ms.push_back(pipeline);
    detector_ms.push_back(detector_run);
    reader_ms.push_back(reader_runs);
    detector_call_ms.push_back(detector_call);
  }
  const double pipeline = median(pipeline_ms);
  const double models_total = median(detector_ms) + median(reader_ms);
  std::printf("rounds=%d\n", rounds);
  std::printf("pipeline_ms=%.3f\n", pipeline);
  std::printf("detector_model_ms=%.3f\n", median(detector_ms));
  std::printf("reader_models_ms=%.3f\n", median(reader_ms));
  std::printf("detector_call_ms=%.3f\n", median(detector_call_ms));
  std::printf("reader_calls_ms=%.3f\n", median(reader_call_ms));
  // What the pipeline adds beyond the detector and reader calls themselves.
  std::printf("pipeline_own_ms=%.3f\n",
              pipeline - median(detector_call_ms) - median(reader_call_ms));
  std::printf("pipeline_over_models=%.3f\n", pipeline / models_total);
  // Fastest rounds: less sensitive to other work on a shared machine.
  const auto fastest = [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  };
  std::printf("pipeline_min_ms=%.3f\n", fastest(pipeline_ms));
  std::printf("detector_model_min_ms=%.3f\n", fastest(detector_ms));
  std::printf("reader_models_min_ms=%.3f\n", fastest(reader_ms));
  std::printf("detector_call_min_ms=%.3f\n", fastest(detector_call_ms));
  std::printf("reader_calls_min_ms=%.3f\n", fastest(reader_call_ms));
  std::printf("pipeline_over_models_min=%.3f\n",
              fastest(pipeline_ms) / (fastest(detector_ms) + fastest(reader_ms)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pipeline_bench DETECTOR.onnx [rounds]\n");
    return 2;
  }
  try {
    return run(argv[1], argc > 2 ? std::stoi(argv[2]) : 60);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pipeline_bench: %s\n", error.what());
    return 1;
  }
}
