// Runs the detector's own path (pre-processing, ONNX Runtime on the CPU, post-processing)
// over pictures, for measuring shipped model files from training/detector/evaluate.py.
//
//   detector_eval MODEL SIZE CONF [--time RUNS] PICTURE...
// prints one JSON line per picture: {"file", "width", "height", "detections": [...]}.
// With --time it first prints {"timing": ...}: the median over RUNS whole detections of
// the first picture, and of each step, in milliseconds. Run it under `taskset -c N` for a
// one-core figure.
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

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  const detail::OnnxDetectorSession session(bytes, {"CPUExecutionProvider"});
  for (int i = first; i < argc; ++i) {
    const cv::Mat picture = cv::imread(argv[i], cv::IMREAD_COLOR);
    if (picture.empty()) {
      std::fprintf(stderr, "detector_eval: cannot read the picture %s\n", argv[i]);
      return 1;
    }
    if (runs > 0 && i == first) print_timing(session, picture, size, conf, runs, argv[i]);
    const auto output = session.run(detail::make_input_tensor(picture, size));
    nlohmann::ordered_json line;
    line["file"] = argv[i];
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
