/*
 * Checks that preprocess_batch writes each crop, resized to the model's input, into its own
 * stretch of one flat tensor, and that it refuses wrong buffer sizes and crops that are not
 * three-channel.
 */
#include "recognition/reader_preprocess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "core/errors.hpp"
#include "recognition/bilinear_planes.hpp"

namespace tavrin::reader {
namespace {

std::vector<cv::Mat> crops() {
  cv::RNG random(5);
  std::vector<cv::Mat> result;
  for (const cv::Size size : {cv::Size(140, 36), cv::Size(23, 61)}) {
    // Declared inside the loop because cv::Mat copies share pixels; one Mat refilled in place
    // would make equal-sized crops identical.
    cv::Mat crop(size, CV_8UC3);
    random.fill(crop, cv::RNG::UNIFORM, 0, 256);
    result.push_back(crop);
  }
  return result;
}

TEST(ReaderPreprocess, EachCropFillsItsOwnPartOfTheBatchTensor) {
  const auto batch = crops();
  // Stale values in the caller's buffer must all be overwritten.
  std::vector<float> tensor(2 * 3 * 16 * 48, -7.0F);
  preprocess_batch(batch, 16, 48, tensor);
  EXPECT_EQ(tensor, preprocess_batch(batch, 16, 48));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    std::vector<float> alone(3 * 16 * 48);
    // Width comes before height here, the reverse of preprocess_batch.
    resize_bilinear_rgb_planes(batch[i], 48, 16, alone);
    // Crop i starts at i * 2304, from 3 planes of 16 * 48.
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), tensor.begin() + i * alone.size()));
  }
}

TEST(ReaderPreprocess, RefusesATensorOfAnotherSizeAndBadCrops) {
  const auto batch = crops();
  std::vector<float> short_by_one(2 * 3 * 16 * 48 - 1);
  EXPECT_THROW(preprocess_batch(batch, 16, 48, short_by_one), ValueError);
  std::vector<float> one_crop(3 * 16 * 48);
  EXPECT_THROW(preprocess_batch(batch, 16, 48, one_crop), ValueError);
  const std::vector<cv::Mat> grey = {cv::Mat(10, 10, CV_8UC1, cv::Scalar(1))};
  EXPECT_THROW((void)preprocess_batch(grey, 16, 48), ValueError);
}

}  // namespace
}  // namespace tavrin::reader
