// Runs the detector's own path (pre-processing, ONNX Runtime on the CPU, post-processing)
// over pictures, for measuring shipped model files from training/detector/evaluate.py.
//
//   detector_eval MODEL SIZE CONF [--time RUNS] [--one-thread] PICTURE... | @LIST
// (@LIST: a file naming one picture per line; ONNX Runtime 1.29 overflows its stack while
// setting up when the command line is very long) prints one JSON line per picture: {"file",
// "width", "height", "detections": [...]}. With --time it first prints {"timing": ...}: the median
// over RUNS whole detections of the first picture, and of each step, in milliseconds (and the
// fastest whole run, which shows the cost without other programs on the core).
// The model runs in the detector's own session, whose worker threads ONNX Runtime pins to
// cores itself (taskset does not hold them); --one-thread runs it in a one-thread session
// instead, for a clean one-core figure (under `taskset -c N`) and evaluations that stay on
// one core. The timing names the intra-op threads the runs used.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench_session.hpp"
#include "recognition/detector_processing.hpp"
#include "recognition/onnx_detector_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = tavrin::tavrin_anpr_d_v17::detail;
using RunModel = std::function<tavrin::FloatTensor(const tavrin::FloatTensor&)>;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_timing(const RunModel& run_model, int threads, const cv::Mat& picture, int size,
                  float conf, int runs, const std::string& file) {
  std::vector<double> total, pre, model, post;
  for (int i = 0; i < runs + 3; ++i) {
    const auto t0 = Clock::now();
    const auto input = detail::make_input_tensor(picture, size);
    const auto t1 = Clock::now();
    const auto output = run_model(input);
    const auto t2 = Clock::now();
    const auto plates = detail::decode_detections(output, picture.rows, picture.cols, conf, 0.5F);
    const auto t3 = Clock::now();
    if (i < 3) continue;  // warm-up
    pre.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    model.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    post.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    total.push_back(std::chrono::duration<double, std::milli>(t3 - t0).count());
    (void)plates;
  }
  nlohmann::ordered_json timing;
  timing["file"] = file;
  timing["width"] = picture.cols;
  timing["height"] = picture.rows;
  timing["runs"] = runs;
  timing["intra_op_threads"] = threads;
  timing["total_ms"] = median(total);
  timing["fastest_total_ms"] = *std::min_element(total.begin(), total.end());
  timing["fastest_preprocess_ms"] = *std::min_element(pre.begin(), pre.end());
  timing["fastest_model_ms"] = *std::min_element(model.begin(), model.end());
  timing["preprocess_ms"] = median(pre);
  timing["model_ms"] = median(model);
  timing["postprocess_ms"] = median(post);
  std::cout << nlohmann::ordered_json{{"timing", timing}}.dump() << '\n';
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: detector_eval MODEL SIZE CONF [--time RUNS] [--one-thread] PICTURE...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "detector_eval: cannot read the model %s\n", argv[1]);
    return 2;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int size = std::stoi(argv[2]);
  const float conf = std::stof(argv[3]);
  int first = 4;
  int runs = 0;
  bool one_thread = false;
  for (; first < argc; ++first) {
    const std::string option = argv[first];
    if (option == "--time" && first + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++first]));
    } else if (option == "--one-thread") {
      one_thread = true;
    } else if (option.rfind("--", 0) == 0) {
      std::fprintf(stderr, "detector_eval: unknown option %s\n", option.c_str());
      return 2;
    } else {
      break;
    }
  }
  std::vector<std::string> files;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '@') {
      std::ifstream list(arg.substr(1));
      for (std::string path; std::getline(list, path);) {
        if (!path.empty()) files.push_back(path);
      }
    } else {
      files.push_back(arg);
    }
  }
  // The intra-op threads of the detector's own session are the workers it starts and the
  // calling thread.
  RunModel run_model;
  int threads = 0;
  std::optional<detail::OnnxDetectorSession> own;
  std::optional<tavrin::bench::BenchSession> bench;
  if (one_thread) {
    bench.emplace(bytes, 1);
    threads = bench->intra_op_threads();
    run_model = [&bench](const tavrin::FloatTensor& input) {
      return bench->run_tensor(input.values, input.shape);
    };
  } else {
    (void)tavrin::onnxruntime::environment();  // its threads are not the session's
    const int before = tavrin::bench::process_threads();
    own.emplace(bytes, std::vector<std::string>{"CPUExecutionProvider"});
    threads = tavrin::bench::process_threads() - before + 1;
    run_model = [&own](const tavrin::FloatTensor& input) { return own->run(input); };
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cv::Mat picture = cv::imread(files[i], cv::IMREAD_COLOR);
    if (picture.empty()) {
      std::fprintf(stderr, "detector_eval: cannot read the picture %s\n", files[i].c_str());
      return 1;
    }
    if (runs > 0 && i == 0) print_timing(run_model, threads, picture, size, conf, runs, files[i]);
    const auto output = run_model(detail::make_input_tensor(picture, size));
    nlohmann::ordered_json line;
    line["file"] = files[i];
    line["width"] = picture.cols;
    line["height"] = picture.rows;
    line["detections"] = detail::decode_detections(output, picture.rows, picture.cols, conf, 0.5F);
    std::cout << line.dump() << '\n';
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "detector_eval: %s\n", error.what());
  return 1;
}
