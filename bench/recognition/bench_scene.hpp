// The synthetic 1280 x 720-style picture the recognition benchmarks feed the detector:
// gradients, texture and noise (a flat picture would make the work look cheaper).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <random>

namespace tavrin::bench {

inline cv::Mat bench_scene(int width, int height) {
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

}  // namespace tavrin::bench
