// Runs only the detector's work around the model (pre-processing of a 1280 x 720 picture
// and post-processing of a busy output) a given number of times, with no model, so that
// instruction counts (valgrind --tool=callgrind, perf stat -e instructions) compare versions
// of the code even on a loaded machine.
//
//   detector_preprocess_bench [rounds] [fresh]
// With "fresh", every round builds a new tensor instead of refilling one, as a caller without
// a tensor of its own does.
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <string>

#include "recognition/detector_processing.hpp"

namespace {

namespace detail = tavrin::tavrin_anpr_d_v17::detail;

// Same picture as detector_overhead_bench: gradients, texture and noise.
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

}  // namespace

int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 20;
  const bool fresh = argc > 2 && std::string(argv[2]) == "fresh";
  const cv::Mat picture = scene(1280, 720);
  tavrin::FloatTensor busy{{1, 50, 5}, {}};
  for (int i = 0; i < 50; ++i) {
    const float cx = 0.1F + 0.016F * static_cast<float>(i);
    busy.values.insert(busy.values.end(),
                       {cx, 0.5F, 0.06F, 0.03F, 0.3F + 0.01F * static_cast<float>(i % 60)});
  }
  double checksum = 0.0;
  tavrin::FloatTensor input;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (fresh) {
      input = detail::make_input_tensor(picture, 640);
    } else {
      detail::make_input_tensor(picture, 640, input);
    }
    checksum += input.values[static_cast<std::size_t>(i) * 9973 % input.values.size()];
    checksum += static_cast<double>(detail::decode_detections(busy, 720, 1280, 0.25F, 0.5F).size());
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d rounds, %.3f ms per round (wall), checksum %.6f\n", rounds, ms / rounds,
              checksum);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "detector_preprocess_bench: %s\n", error.what());
  return 1;
}
