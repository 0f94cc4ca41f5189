#include "recognition/bilinear_planes.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "recognition/bilinear_resize.hpp"

namespace tavrin {
namespace {

using bilinear::RowLoops;

// Each kind of row loop this processor runs (the others fall back to the portable ones).
constexpr RowLoops kAllLoops[] = {RowLoops::fastest, RowLoops::avx2, RowLoops::portable};

// Gradients, noise and hard edges, so that every weight shows and the levels reach 0 and 255.
cv::Mat test_picture(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-60, 60);
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = picture.ptr<std::uint8_t>(y);
    for (int x = 0; x < width * 3; ++x) {
      const int base = ((x / 3) * 255 / std::max(width - 1, 1) + y * 5 + x % 3 * 70) % 256;
      const int edge = ((x / 3) / 7 + y / 4) % 2 == 0 ? -80 : 90;
      row[x] = static_cast<std::uint8_t>(std::clamp(base + edge + noise(random), 0, 255));
    }
  }
  return picture;
}

std::vector<float> planes_of(const cv::Mat& bgr, int width, int height, RowLoops loops) {
  std::vector<float> planes(3 * static_cast<std::size_t>(width) * height, -1.0F);
  resize_bilinear_rgb_planes(bgr, width, height, planes, loops);
  return planes;
}

// What the fused resize must equal: the reference resize, then red, green, blue planes of
// level / 255 by division.
std::vector<float> reference_planes(const cv::Mat& bgr, int width, int height) {
  const cv::Mat resized = resize_bilinear(bgr, width, height);
  const auto plane = static_cast<std::size_t>(width) * height;
  std::vector<float> planes(3 * plane);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3b pixel = resized.at<cv::Vec3b>(y, x);
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        planes[(2 - c) * plane + at] = static_cast<float>(pixel[c]) / 255.0F;
      }
    }
  }
  return planes;
}

struct SizeCase {
  int width, height, out_width, out_height;
};

// The reference resize matches the image library (bilinear_resize_test); the fused one must
// give the same bits with each kind of row loop (AVX-512, AVX2, portable): shrinking by whole, odd
// and large factors (by three and more the dot-product loop reads 256 bytes a block), enlarging
// (reader crops), one axis only, no change, tiny pictures, and widths that leave pixels for the
// loops' tails.
TEST(BilinearPlanes, EqualTheReferenceResizeScaledToUnitLevels) {
  const std::vector<SizeCase> cases = {
      {1280, 720, 640, 640},  {1920, 1080, 320, 320}, {3000, 2000, 640, 640}, {641, 639, 640, 640},
      {100, 50, 640, 640},    {7, 3, 320, 320},       {1, 1, 5, 5},           {640, 480, 640, 320},
      {640, 480, 320, 480},   {640, 640, 640, 640},   {160, 48, 192, 64},     {137, 29, 192, 48},
      {300, 90, 192, 48},     {37, 13, 19, 7},        {5, 400, 3, 9},         {2000, 20, 13, 20},
      {50, 10, 8, 4},         {50, 10, 9, 4},         {1280, 720, 631, 17},   {90, 40, 13, 40},
      {1920, 1080, 640, 640}, {1000, 300, 300, 250},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                 std::to_string(c.out_width) + "x" + std::to_string(c.out_height));
    const cv::Mat picture = test_picture(c.width, c.height, static_cast<unsigned>(i + 1));
    const std::vector<float> expected = reference_planes(picture, c.out_width, c.out_height);
    for (const RowLoops loops : kAllLoops) {
      EXPECT_EQ(planes_of(picture, c.out_width, c.out_height, loops), expected);
    }
  }
}

TEST(BilinearPlanes, EveryLevelBecomesItsQuotientBy255) {
  // No resampling: each of the 256 levels in each channel must come out as level / 255.
  cv::Mat levels(3, 256, CV_8UC3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 256; ++x) {
      levels.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
                    static_cast<std::uint8_t>((x * 7) % 256));
    }
  }
  const std::vector<float> expected = reference_planes(levels, 256, 3);
  for (const RowLoops loops : kAllLoops) EXPECT_EQ(planes_of(levels, 256, 3, loops), expected);
  EXPECT_EQ(expected[2 * 768 + 5], 5.0F / 255.0F);  // blue plane last, level 5 at column 5
}

TEST(BilinearPlanes, ACutOutRegionAtThePictureEdgeResizesLikeACopyOfIt) {
  // Plate crops are views into the scene; one that ends at the last byte of the scene shows
  // any read past the end of a row.
  const cv::Mat scene = test_picture(300, 200, 9);
  for (const cv::Rect region : {cv::Rect(37, 51, 123, 45), cv::Rect(100, 120, 200, 80)}) {
    const cv::Mat crop = scene(region);
    ASSERT_FALSE(crop.isContinuous());
    for (const RowLoops loops : kAllLoops) {
      EXPECT_EQ(planes_of(crop, 192, 48, loops), reference_planes(crop.clone(), 192, 48));
      EXPECT_EQ(planes_of(crop, 64, 20, loops), reference_planes(crop.clone(), 64, 20));
    }
  }
}

TEST(BilinearPlanes, RefusesWhatItCannotTake) {
  std::vector<float> planes(3 * 10 * 10);
  EXPECT_THROW(resize_bilinear_rgb_planes(cv::Mat(), 10, 10, planes), ValueError);
  EXPECT_THROW(resize_bilinear_rgb_planes(cv::Mat(4, 4, CV_8UC1), 10, 10, planes), ValueError);
  EXPECT_THROW(resize_bilinear_rgb_planes(cv::Mat(4, 4, CV_32FC3), 10, 10, planes), ValueError);
  EXPECT_THROW(resize_bilinear_rgb_planes(cv::Mat(4, 4, CV_8UC3), 0, 10, planes), ValueError);
  EXPECT_THROW(resize_bilinear_rgb_planes(cv::Mat(4, 4, CV_8UC3), 10, 9, planes), ValueError);
}

}  // namespace
}  // namespace tavrin
