// Measures what the detector spends around the model: pre-processing of a 1280 x 720
// picture plus post-processing of the model's output, against one model run at 640 x 640,
// in the same process. The goal is an overhead of at most 10% of the model run.
//
//   detector_overhead_bench [model.onnx] [rounds]
// The model defaults to the shipped 640p detector, models/tavrin_anpr_d_v17_640p_fp32.dat.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "recognition/detector_processing.hpp"
#include "recognition/onnx_detector_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = tavrin::tavrin_anpr_d_v17::detail;

// A road-scene-like picture: gradients, texture and noise (a flat picture compresses work).
cv::Mat scene(int width, int height) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(0, 63);
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = picture.ptr<std::uint8_t>(y);
    for (int x = 0; x < width * 3; ++x) {
      row[x] = static_cast<std::uint8_t>((x / 3 + y) / 8 % 192 + noise(random));
    }
  }
  return picture;
}

// The output rows of a busy scene: 50 candidates, all above the threshold, many overlapping.
tavrin::FloatTensor busy_output() {
  tavrin::FloatTensor output{{1, 50, 5}, {}};
  for (int i = 0; i < 50; ++i) {
    const float cx = 0.1F + 0.016F * static_cast<float>(i);
    output.values.insert(output.values.end(),
                         {cx, 0.5F, 0.06F, 0.03F, 0.3F + 0.01F * static_cast<float>(i % 60)});
  }
  return output;
}

template <typename Work>
double median_ms(int rounds, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) try {
  const std::filesystem::path model = argc > 1 ? argv[1]
                                               : std::filesystem::path(TAVRIN_SOURCE_DIR) /
                                                     "models" / "tavrin_anpr_d_v17_640p_fp32.dat";
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 50;
  std::ifstream in(model, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read the model %s\n", model.c_str());
    return 2;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const detail::OnnxDetectorSession session(bytes, {"CPUExecutionProvider"});

  const cv::Mat picture = scene(1280, 720);
  const tavrin::FloatTensor input = detail::make_input_tensor(picture, 640);
  const tavrin::FloatTensor output = session.run(input);
  const tavrin::FloatTensor busy = busy_output();
  for (int i = 0; i < 3; ++i) (void)session.run(input);  // warm-up

  std::size_t sink = 0;
  const double pre =
      median_ms(rounds, [&] { sink += detail::make_input_tensor(picture, 640).values.size(); });
  const double post = median_ms(rounds, [&] {
    sink += detail::decode_detections(output, 720, 1280, 0.25F, 0.5F).size();
    sink += detail::decode_detections(busy, 720, 1280, 0.25F, 0.5F).size();
  });
  const double run = median_ms(rounds, [&] { sink += session.run(input).values.size(); });

  std::printf("model:           %s\n", model.c_str());
  std::printf("pre-processing:  %.3f ms (1280x720 -> 1x3x640x640)\n", pre);
  std::printf("post-processing: %.3f ms (model output + a busy 50-row output)\n", post);
  std::printf("model run:       %.3f ms (640p, CPU)\n", run);
  std::printf("overhead ratio:  %.1f%% of the model run (goal: at most 10%%)\n",
              100.0 * (pre + post) / run);
  return sink == 0 ? 1 : 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "detector_overhead_bench: %s\n", error.what());
  return 1;
}
