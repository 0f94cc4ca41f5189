/*
 * Compares the resize with an image library that runs in a separate Python process, then checks
 * averaging, cut-out views and refusals on its own. For the comparison, pictures go to disk as
 * bare pixel bytes with a list of jobs, one script run handles the whole list, and its results are
 * read back by index. The job fields and the pixel layout therefore have to agree with what the
 * script reads.
 */
#include "recognition/bilinear_resize.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "detector_test_support.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct ResizeCase {
  int width, height, channels, out_width, out_height;
};

// Smooth gradients with noise and hard edges, so that every weight of the filter shows.
cv::Mat test_picture(const ResizeCase& c, unsigned seed) {
  // The seed fixes the engine's sequence, but the distribution may map it differently in another
  // standard library. The comparison does not mind, because both sides resize the same bytes.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-40, 40);
  cv::Mat picture(c.height, c.width, CV_8UC(c.channels));
  for (int y = 0; y < c.height; ++y) {
    auto* row = picture.ptr<std::uint8_t>(y);
    for (int x = 0; x < c.width * c.channels; ++x) {
      // x counts channel values, so x / channels is the pixel column. The ramp runs from 0 to 255
      // across the width, and the max() avoids dividing by zero for a picture one pixel wide.
      const int base =
          ((x / c.channels) * 255 / std::max(c.width - 1, 1) + y * 7 + x % 3 * 60) % 256;
      const int edge = ((x / c.channels) / 9 + y / 5) % 2 == 0 ? 0 : 90;
      // The sum can reach 255 + 90 + 40 = 385 or fall to -40, so it is clamped before the cast,
      // which would otherwise wrap around.
      row[x] = static_cast<std::uint8_t>(std::clamp(base + edge + noise(random), 0, 255));
    }
  }
  return picture;
}

std::string raw_bytes(const cv::Mat& picture) {
  std::string bytes;
  // Rows are copied one at a time because a view into a larger picture has other bytes between its
  // rows.
  for (int y = 0; y < picture.rows; ++y) {
    const auto* row = picture.ptr<char>(y);
    bytes.append(row, row + picture.cols * picture.channels());
  }
  return bytes;
}

// The parity table: sizes the detector and reader meet (shrinking by large and odd factors,
// enlarging, one axis only, tiny pictures) against the image library itself.
TEST(BilinearResize, MatchesTheImageLibraryOnATableOfSizes) {
  const std::vector<ResizeCase> cases = {
      {1280, 720, 3, 640, 640}, {1920, 1080, 3, 320, 320}, {3000, 2000, 3, 640, 640},
      {641, 639, 3, 640, 640},  {100, 50, 3, 640, 640},    {7, 3, 3, 320, 320},
      {1, 1, 3, 5, 5},          {640, 480, 3, 640, 320},   {640, 480, 3, 320, 480},
      {333, 777, 1, 320, 320},  {160, 48, 3, 200, 64},     {640, 640, 3, 640, 640},
  };
  const TempDir dir;
  std::string jobs;
  std::vector<cv::Mat> ours;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const cv::Mat picture = test_picture(c, static_cast<unsigned>(i + 1));
    const auto src = dir.path() / ("src" + std::to_string(i) + ".raw");
    const auto dst = dir.path() / ("dst" + std::to_string(i) + ".raw");
    write_file(src, raw_bytes(picture));
    // One line per job: source path, width, height, channels, target width, target height, result
    // path. The first one carries the numbers 1280 720 3 640 640.
    jobs += src.string() + " " + std::to_string(c.width) + " " + std::to_string(c.height) + " " +
            std::to_string(c.channels) + " " + std::to_string(c.out_width) + " " +
            std::to_string(c.out_height) + " " + dst.string() + "\n";
    ours.push_back(resize_bilinear(picture, c.out_width, c.out_height));
  }
  write_file(dir.path() / "jobs.txt", jobs);
  const std::string command = "/usr/bin/python3 " +
                              testing::detector_fixture("pil_resize.py").string() + " " +
                              (dir.path() / "jobs.txt").string();
  // Without a successful run there are no results to compare, so the test stops here.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels) + " -> " + std::to_string(c.out_width) + "x" +
                 std::to_string(c.out_height));
    ASSERT_EQ(ours[i].cols, c.out_width);
    ASSERT_EQ(ours[i].rows, c.out_height);
    const std::string expected = read_file(dir.path() / ("dst" + std::to_string(i) + ".raw"));
    const std::string actual = raw_bytes(ours[i]);
    // The loop below indexes both strings by the length of one, so the sizes must match first.
    ASSERT_EQ(actual.size(), expected.size());
    int largest = 0;
    for (std::size_t k = 0; k < actual.size(); ++k) {
      // Plain char may be signed: levels 127 and 128 would then be 127 and -128, a difference of
      // 255 instead of 1. Hence the casts to unsigned bytes.
      largest = std::max(largest, std::abs(static_cast<int>(static_cast<std::uint8_t>(actual[k])) -
                                           static_cast<std::uint8_t>(expected[k])));
    }
    // One level of difference is allowed, which leaves room for rounding but not for a wrong
    // weight of any size.
    EXPECT_LE(largest, 1);
  }
}

TEST(BilinearResize, ShrinkingAveragesEverySourcePixel) {
  // Two-by-two sampling would see only some of the stripes; the widened filter sees all.
  cv::Mat stripes(4, 400, CV_8UC1);
  // Each of the 4 target columns stands for 100 source columns, half at 0 and half at 200, so the
  // average is 100.
  for (int x = 0; x < 400; ++x) stripes.col(x).setTo(x % 2 == 0 ? 0 : 200);
  const cv::Mat small = resize_bilinear(stripes, 4, 4);
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(small.at<std::uint8_t>(0, x), 100, 1);
}

TEST(BilinearResize, ACutOutRegionResizesLikeACopyOfIt) {
  // Plate crops are views into the scene, with rows that are not contiguous.
  const cv::Mat scene = test_picture({300, 200, 3, 0, 0}, 5);
  // A crop row uses 123 * 3 = 369 bytes, but the next one starts 900 bytes later. The check below
  // makes sure the crop really has such gaps.
  const cv::Mat crop = scene(cv::Rect(37, 51, 123, 45));
  ASSERT_FALSE(crop.isContinuous());
  const cv::Mat a = resize_bilinear(crop, 94, 24);
  const cv::Mat b = resize_bilinear(crop.clone(), 94, 24);
  // A largest difference of zero means that every byte is equal.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(BilinearResize, RefusesPicturesItCannotTake) {
  EXPECT_THROW((void)resize_bilinear(cv::Mat(), 10, 10), ValueError);
  EXPECT_THROW((void)resize_bilinear(cv::Mat(4, 4, CV_32FC3), 10, 10), ValueError);
  EXPECT_THROW((void)resize_bilinear(cv::Mat(4, 4, CV_8UC3), 0, 10), ValueError);
}

}  // namespace
}  // namespace tavrin
