// Measures the one-call pipeline on a 1280 x 720 picture with two plates against the model
// runs inside it: the whole tavrin_anpr_from_cv2 call (detector, two cut-outs, two reads)
// versus one detector model run plus the two reader model runs on the same inputs. The goal
// is a pipeline of at most 1.10 times the model runs. Prints one "key=value" line per figure
// (milliseconds, medians over the rounds; q1/q3 are the quartiles).
//
//   pipeline_bench [rounds]                      the shipped models (detector 640p, fp32 reader)
//                                                on the sample scene with its plate twice
//   pipeline_bench --stand-in DETECTOR [rounds]  a stand-in detector (written by
//                                                make_pipeline_bench_detector.py) and the reader
//                                                fixture on the synthetic benchmark scene
// At the runtime's default thread count (the library's sessions) each round times one
// pipeline call and, inside that very call, the detector's model run and the detector and
// reader calls. The reader's model runs, which predict does not expose, are its calls less its
// own steps (pre-processing and decoding of the same cut-outs), timed right after behind
// another detector call, on the main thread alone. The ratio is taken round by round: the
// sessions' worker pools spin for tens of milliseconds after each run and disturb each other,
// and the machine's load drifts, so figures from different moments do not combine. For
// comparison the model runs are also timed each in a row with the other pool asleep. The
// pipeline is also run on one core, as the library's steps around one-thread sessions: ONNX
// Runtime pins its default workers to cores itself, so taskset cannot give a one-core figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_scene.hpp"
#include "bench_session.hpp"
#include "recognition/detector_processing.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_decode.hpp"
#include "recognition/reader_preprocess.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/shipped_pipeline_models.hpp"
#include "runtime/onnx_runtime.hpp"
#include "timed_pipeline_parts.hpp"
#include "two_plate_scene.hpp"

namespace {

using tavrin::bench::Clock;
using tavrin::bench::ms_since;

// The time of `action` on each of `items`, added up.
template <typename Items, typename Action>
double summed_ms(const Items& items, const Action& action) {
  double total = 0.0;
  for (const auto& item : items) {
    const auto start = Clock::now();
    action(item);
    total += ms_since(start);
  }
  return total;
}

// The value a fraction `at` of the way through the sorted values (0.5: the median).
double quantile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(at * static_cast<double>(values.size() - 1) + 0.5)];
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// The detector's and the reader's own steps (the library's functions) around models on one
// intra-op thread: the pipeline on one core, which the library's own objects cannot show (their
// sessions keep the runtime's defaults, whose workers ignore taskset).
class OneThreadDetector {
 public:
  OneThreadDetector(const std::string& model, const tavrin::tv_anpr_detector_v17_base& library)
      : session_(model, 1), library_(library) {}

  [[nodiscard]] std::vector<tavrin::PlateDetection> detector(const cv::Mat& bgr) const {
    namespace detail = tavrin::tavrin_anpr_d_v17::detail;
    auto start = Clock::now();
    detail::make_input_tensor(bgr, library_.input_width(), input_);
    own_ms += ms_since(start);
    start = Clock::now();
    const tavrin::FloatTensor output = session_.run_tensor(input_.values, input_.shape);
    run_ms += ms_since(start);
    start = Clock::now();
    auto plates = detail::decode_detections(output, bgr.rows, bgr.cols, library_.conf_thres(),
                                            library_.iou_thres());
    own_ms += ms_since(start);
    return plates;
  }

  // Time spent since the last reset: in the model run, and in the detector's own steps.
  mutable double run_ms = 0.0;
  mutable double own_ms = 0.0;

 private:
  mutable tavrin::bench::BenchSession session_;
  mutable tavrin::FloatTensor input_;
  const tavrin::tv_anpr_detector_v17_base& library_;
};

class OneThreadReader {
 public:
  OneThreadReader(const std::string& model, const tavrin::tv_anpr_ocr_v17_base& library)
      : session_(model, 1), library_(library) {}

  [[nodiscard]] tavrin::PlateReading predict(const cv::Mat& crop) const {
    const auto [height, width] = library_.input_size();
    auto start = Clock::now();
    // As predict does: a tensor left uninitialised, then filled.
    const std::size_t values =
        3 * static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    const auto input = std::make_unique_for_overwrite<float[]>(values);
    tavrin::reader::preprocess_batch(std::span(&crop, 1), height, width, {input.get(), values});
    own_ms += ms_since(start);
    const std::array<std::int64_t, 4> shape = {1, 3, height, width};
    start = Clock::now();
    const tavrin::FloatTensor scores = session_.run_tensor({input.get(), values}, shape);
    run_ms += ms_since(start);
    start = Clock::now();
    auto reading = tavrin::reader::decode_greedy(
        scores.values, static_cast<std::size_t>(scores.shape[1]),
        static_cast<std::size_t>(scores.shape[2]), library_.allowed_indices(), library_.vocab());
    own_ms += ms_since(start);
    return reading;
  }

  [[nodiscard]] std::vector<tavrin::PlateReading> predict(const std::vector<cv::Mat>& crops) const {
    std::vector<tavrin::PlateReading> readings;
    for (const cv::Mat& crop : crops) readings.push_back(predict(crop));
    return readings;
  }

  // Time spent since the last reset: in the model runs, and in the reader's own steps.
  mutable double run_ms = 0.0;
  mutable double own_ms = 0.0;

 private:
  mutable tavrin::bench::BenchSession session_;
  const tavrin::tv_anpr_ocr_v17_base& library_;
};

// The models and the picture of one benchmark setting.
struct Setting {
  std::string detector_model;
  std::string reader_model;
  std::string reader_config;
  cv::Mat picture;
};

Setting shipped_setting() {
  const std::filesystem::path repository(TAVRIN_SOURCE_DIR);
  const auto models = repository / "models";
  return {tavrin::testing::read_file(models / "tavrin_anpr_d_v17_640p_fp32.dat"),
          tavrin::testing::read_file(models / "tavrin_anpr_r_v17_fp32.dat"),
          tavrin::testing::read_file(models / "tavrin_anpr_r_v17_fp32_config.dat"),
          tavrin::bench::two_plate_scene(repository)};
}

Setting stand_in_setting(const std::string& detector_path) {
  return {tavrin::testing::read_file(detector_path),
          tavrin::testing::read_fixture("reader_bench.onnx"),
          tavrin::testing::read_fixture("reader_bench_config.json"),
          tavrin::bench::bench_scene(1280, 720)};
}

int run(const Setting& setting, int rounds) {
  using namespace tavrin;
  const testing::ShippedPipelineModels models(setting.detector_model, setting.reader_model,
                                              setting.reader_config);
  (void)onnxruntime::environment();
  int threads = bench::process_threads();
  const bench::TimedCpuDetector detector;
  const int detector_threads = bench::process_threads() - threads + 1;
  threads = bench::process_threads();
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  const int reader_threads = bench::process_threads() - threads + 1;
  const bench::TimedDetectorCalls pipeline_detector(detector);
  const bench::TimedReaderCalls<tv_anpr_ocr_v17_base> pipeline_reader(*reader,
                                                                      "tv_anpr_ocr_v17_base");

  const cv::Mat& picture = setting.picture;
  const FloatTensor detector_input = detector.preprocess(picture);
  const auto plates = detector.detector(picture);
  if (plates.size() != 2) {
    std::fprintf(stderr, "pipeline_bench: the detector model must find two plates\n");
    return 1;
  }
  // The one-thread reader model runs on exactly the tensors predict builds for the two
  // cut-outs.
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
  // The same models on one intra-op thread, for the one-core figures.
  bench::BenchSession detector_one_thread(setting.detector_model, 1);
  bench::BenchSession reader_one_thread(setting.reader_model, 1);
  const OneThreadDetector one_thread_detector(setting.detector_model, detector);
  const OneThreadReader one_thread_reader(setting.reader_model, *reader);
  const DetectorAdapter<OneThreadDetector> pipeline_detector_1t(one_thread_detector);
  const ReaderAdapter<OneThreadReader> pipeline_reader_1t(one_thread_reader,
                                                          "tv_anpr_ocr_v17_base");

  // Per round, at the default thread count.
  std::vector<double> pipeline_ms;
  std::vector<double> detector_ms;        // the model run inside the pipeline's detector call
  std::vector<double> reader_ms;          // the two predict calls less the reader's steps
  std::vector<double> ratio;              // pipeline / (detector_ms + reader_ms)
  std::vector<double> detector_steps_ms;  // the detector call less its model run
  std::vector<double> reader_calls_ms;    // the two predict calls inside the pipeline
  std::vector<double> reader_steps_ms;    // their pre-processing and decoding, right after
  std::vector<double> glue_ms;            // the pipeline less the detector and reader calls
  for (int round = -5; round < rounds; ++round) {  // five warm-up rounds
    pipeline_reader.calls_ms = 0.0;
    const auto start = Clock::now();
    const auto result = tavrin_anpr_from_cv2(pipeline_detector, pipeline_reader, picture);
    const double pipeline = ms_since(start);
    if (result.results.size() != 2) return 1;
    const double detector_run = detector.run_ms;
    const double detector_call = pipeline_detector.call_ms;
    const double reader_calls = pipeline_reader.calls_ms;

    // The reader's own steps for the same cut-outs (main-thread work around a one-thread
    // model run, so no further worker pool spins), from the state the pipeline's reads start
    // in: what is left of the predict calls is their model runs.
    (void)detector.detector(picture);
    one_thread_reader.own_ms = 0.0;
    (void)one_thread_reader.predict(crops);
    const double reader_steps = one_thread_reader.own_ms;
    const double reader_runs = reader_calls - reader_steps;
    if (round < 0) continue;
    pipeline_ms.push_back(pipeline);
    detector_ms.push_back(detector_run);
    reader_ms.push_back(reader_runs);
    ratio.push_back(pipeline / (detector_run + reader_runs));
    detector_steps_ms.push_back(detector_call - detector_run);
    reader_calls_ms.push_back(reader_calls);
    reader_steps_ms.push_back(reader_steps);
    glue_ms.push_back(pipeline - detector_call - reader_calls);
  }

  // The same model runs each in a row with the other session's pool asleep (for comparison:
  // in the pipeline the other pool is still spinning from its last run).
  std::vector<double> detector_alone_ms;
  std::vector<double> reader_alone_ms;  // two predict calls less the reader's steps
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int round = -5; round < rounds; ++round) {
    (void)detector.run_inference(detector_input);
    if (round >= 0) detector_alone_ms.push_back(detector.run_ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int round = -5; round < rounds; ++round) {
    const double calls =
        summed_ms(crops, [&](const cv::Mat& crop) { (void)reader->predict(crop); });
    if (round >= 0) reader_alone_ms.push_back(calls - median(reader_steps_ms));
  }

  std::vector<double> detector_1t_ms;  // the model runs on one intra-op thread
  std::vector<double> reader_1t_ms;
  std::vector<double> pipeline_1t_ms;  // the pipeline of the library's steps on one thread
  // Inside it: detector steps, detector model run, reader steps, reader model runs.
  std::array<std::vector<double>, 4> inside_1t_ms;
  // One core, apart: the default sessions' workers, which spin for a while after each run,
  // must not share the core with it, so they are given time to go to sleep first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int round = -5; round < rounds; ++round) {
    auto start = Clock::now();
    (void)detector_one_thread.run(detector_input.values, detector_input.shape);
    const double detector_1t = ms_since(start);
    const double reader_1t = summed_ms(
        reader_inputs, [&](const auto& input) { (void)reader_one_thread.run(input, shape); });
    for (double* part : {&one_thread_detector.run_ms, &one_thread_detector.own_ms,
                         &one_thread_reader.run_ms, &one_thread_reader.own_ms}) {
      *part = 0.0;
    }
    start = Clock::now();
    const auto result_1t = tavrin_anpr_from_cv2(pipeline_detector_1t, pipeline_reader_1t, picture);
    const double pipeline_1t = ms_since(start);
    if (result_1t.results.size() != 2) return 1;
    if (round < 0) continue;
    pipeline_1t_ms.push_back(pipeline_1t);
    inside_1t_ms[0].push_back(one_thread_detector.own_ms);
    inside_1t_ms[1].push_back(one_thread_detector.run_ms);
    inside_1t_ms[2].push_back(one_thread_reader.own_ms);
    inside_1t_ms[3].push_back(one_thread_reader.run_ms);
    detector_1t_ms.push_back(detector_1t);
    reader_1t_ms.push_back(reader_1t);
  }
  std::printf("rounds=%d\n", rounds);
  std::printf("detector_intra_op_threads=%d\n", detector_threads);
  std::printf("reader_intra_op_threads=%d\n", reader_threads);
  std::printf("pipeline_ms=%.3f\n", median(pipeline_ms));
  std::printf("detector_model_ms=%.3f\n", median(detector_ms));
  std::printf("reader_models_ms=%.3f\n", median(reader_ms));
  std::printf("pipeline_over_models=%.3f\n", median(ratio));
  std::printf("pipeline_over_models_q1=%.3f\n", quantile(ratio, 0.25));
  std::printf("pipeline_over_models_q3=%.3f\n", quantile(ratio, 0.75));
  // Where the rest goes, inside the same calls.
  std::printf("detector_steps_ms=%.3f\n", median(detector_steps_ms));
  std::printf("reader_calls_ms=%.3f\n", median(reader_calls_ms));
  std::printf("reader_steps_ms=%.3f\n", median(reader_steps_ms));
  std::printf("pipeline_glue_ms=%.3f\n", median(glue_ms));
  // The model runs with the other pool asleep, and the pipeline against them.
  std::printf("detector_model_alone_ms=%.3f\n", median(detector_alone_ms));
  std::printf("reader_models_alone_ms=%.3f\n", median(reader_alone_ms));
  std::printf("pipeline_over_models_alone=%.3f\n",
              median(pipeline_ms) / (median(detector_alone_ms) + median(reader_alone_ms)));
  // The pipeline on one core.
  const double models_1t = median(detector_1t_ms) + median(reader_1t_ms);
  std::printf("pipeline_1thread_ms=%.3f\n", median(pipeline_1t_ms));
  std::printf("detector_model_1thread_ms=%.3f\n", median(detector_1t_ms));
  std::printf("reader_models_1thread_ms=%.3f\n", median(reader_1t_ms));
  std::printf("pipeline_over_models_1thread=%.3f\n", median(pipeline_1t_ms) / models_1t);
  // Inside the one-core pipeline: the detector's and the reader's own steps and model runs.
  std::printf("pipeline_1thread_detector_steps_ms=%.3f\n", median(inside_1t_ms[0]));
  std::printf("pipeline_1thread_detector_model_ms=%.3f\n", median(inside_1t_ms[1]));
  std::printf("pipeline_1thread_reader_steps_ms=%.3f\n", median(inside_1t_ms[2]));
  std::printf("pipeline_1thread_reader_models_ms=%.3f\n", median(inside_1t_ms[3]));
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load_average=%.2f\n", load[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "--stand-in") {
      if (args.size() < 2) {
        std::fprintf(stderr, "usage: pipeline_bench [--stand-in DETECTOR.onnx] [rounds]\n");
        return 2;
      }
      return run(stand_in_setting(args[1]), args.size() > 2 ? std::stoi(args[2]) : 60);
    }
    return run(shipped_setting(), args.empty() ? 60 : std::stoi(args.front()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pipeline_bench: %s\n", error.what());
    return 1;
  }
}
