// Runs the detector's own path (pre-processing, ONNX Runtime on the CPU, post-processing)
// over pictures, for measuring shipped model files from training/detector/evaluate.py.
//
//   detector_eval MODEL SIZE CONF [--time RUNS] PICTURE... | @LIST
// (@LIST: a file naming one picture per line; ONNX Runtime 1.29 overflows its stack while
// setting up when the command line is very long) prints one JSON line per picture: {"file",
// "width", "height", "detections": [...]}. With --time it first prints {"timing": ...}: the median
// over RUNS whole detections of the first picture, and of each step, in milliseconds (and the
// fastest whole run, which shows the cost without other programs on the core). Run it under
// `taskset -c N` for a one-core figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "recognition/detector_processing.hpp"
#include "recognition/onnx_detector_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = tavrin::tavrin_anpr_d_v17::detail;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_timing(const detail::OnnxDetectorSession& session, const cv::Mat& picture, int size,
                  float conf, int runs, const std::string& file) {
  std::vector<double> total, pre, model, post;
  for (int i = 0; i < runs + 3; ++i) {
    const auto t0 = Clock::now();
    const auto input = detail::make_input_tensor(picture, size);
    const auto t1 = Clock::now();
    const auto output = session.run(input);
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
    std::fprintf(stderr, "usage: detector_eval MODEL SIZE CONF [--time RUNS] PICTURE...\n");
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
  if (argc > 5 && std::string(argv[4]) == "--time") {
    runs = std::max(1, std::stoi(argv[5]));
    first = 6;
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
  const detail::OnnxDetectorSession session(bytes, {"CPUExecutionProvider"});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const cv::Mat picture = cv::imread(files[i], cv::IMREAD_COLOR);
    if (picture.empty()) {
      std::fprintf(stderr, "detector_eval: cannot read the picture %s\n", files[i].c_str());
      return 1;
    }
    if (runs > 0 && i == 0) print_timing(session, picture, size, conf, runs, files[i]);
    const auto output = session.run(detail::make_input_tensor(picture, size));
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
