/*
 * Checks the two pure steps around the detector network: turning a picture into the input tensor,
 * and turning the output rows into plates. Output rows are built by hand as centre x, centre y,
 * width, height and score, with the box given as fractions of the picture. They go through score
 * filtering, scaling to pixels, clipping and overlap suppression. The expected boxes are compared
 * exactly, so a change in rounding or in the order of the arithmetic can make these tests fail.
 */
#include "recognition/detector_processing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/errors.hpp"
#include "recognition/bilinear_resize.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds a batch of one with five columns. Each row must hold five numbers, or the value count
// will not match the shape. No rows gives the shape 1 x 0 x 5.
FloatTensor rows_3d(const std::vector<std::vector<float>>& rows) {
  FloatTensor t{{1, static_cast<std::int64_t>(rows.size()), 5}, {}};
  for (const auto& row : rows) t.values.insert(t.values.end(), row.begin(), row.end());
  return t;
}

TEST(DetectorPreprocess, GivesRedGreenBlueChannelsScaledToUnitInBatchChannelRowColumnOrder) {
  cv::Mat bgr(30, 50, CV_8UC3, cv::Scalar(51, 102, 204));  // blue 51, green 102, red 204
  // Only the corner pixel differs, so the centre of the enlarged picture keeps the flat colour and
  // can be compared with exact fractions.
  bgr.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 128, 255);
  const FloatTensor tensor = make_input_tensor(bgr, 320);
  ASSERT_EQ(tensor.shape, (std::vector<std::int64_t>{1, 3, 320, 320}));
  ASSERT_EQ(tensor.values.size(), 3U * 320 * 320);
  const std::size_t plane = 320 * 320;
  // Row 160, column 160 of a plane stored row by row. Adding one or two planes of 102400 values
  // reaches the same pixel in the next channels.
  const std::size_t centre = 160 * 320 + 160;
  EXPECT_EQ(tensor.values[centre], 204.0F / 255.0F);             // red plane first
  EXPECT_EQ(tensor.values[plane + centre], 102.0F / 255.0F);     // green
  EXPECT_EQ(tensor.values[2 * plane + centre], 51.0F / 255.0F);  // blue last
  // The corner follows the resized picture exactly.
  const cv::Vec3b corner = resize_bilinear(bgr, 320, 320).at<cv::Vec3b>(0, 0);
  EXPECT_EQ(tensor.values[0], static_cast<float>(corner[2]) / 255.0F);
  EXPECT_EQ(tensor.values[2 * plane], static_cast<float>(corner[0]) / 255.0F);
}

TEST(DetectorPreprocess, RefusesPicturesThatAreNotBlueGreenRedBytes) {
  EXPECT_THROW((void)make_input_tensor(cv::Mat(10, 10, CV_8UC1), 320), ValueError);
  EXPECT_THROW((void)make_input_tensor(cv::Mat(10, 10, CV_8UC4), 320), ValueError);
  EXPECT_THROW((void)make_input_tensor(cv::Mat(10, 10, CV_32FC3), 320), ValueError);
}

TEST(DetectorPostprocess, ScalesBoxesByThePictureWidthAndHeight) {
  // The picture height comes before the width in the call. The centre is (960, 540) and the half
  // sizes are 96 and 108, so x runs from 864 to 1056 and y from 432 to 648.
  const auto plates =
      decode_detections(rows_3d({{0.5F, 0.5F, 0.1F, 0.2F, 0.9F}}), 1080, 1920, 0.25F, 0.5F);
  ASSERT_EQ(plates.size(), 1U);
  EXPECT_EQ(plates[0].bbox, (Box{864.0F, 432.0F, 1056.0F, 648.0F}));
  EXPECT_EQ(plates[0].score, 0.9F);
  EXPECT_EQ(plates[0].class_name, "license_plate");
}

// One row at a time on a 200 x 100 picture: what survives, and with which box.
TEST(DetectorPostprocess, ThresholdClampingAndNonFiniteRows) {
  struct Case {
    const char* what;
    std::vector<float> row;
    std::vector<Box> expected;
  };
  // Fractions of x are multiplied by 200 and those of y by 100. In the right and bottom case the
  // centre is (180, 90) with half sizes 40 and 20, so the raw box 140, 70, 220, 110 is cut to 200
  // and 100. A box wholly outside has no area left after clipping and is dropped. An infinite
  // score is above the threshold yet must still be dropped.
  const std::vector<Case> cases = {
      {"score equal to the threshold passes", {0.1F, 0.1F, 0.1F, 0.1F, 0.25F}, {{10, 5, 30, 15}}},
      {"score just below is dropped", {0.1F, 0.1F, 0.1F, 0.1F, 0.2499F}, {}},
      {"clipped at right and bottom", {0.9F, 0.9F, 0.4F, 0.4F, 0.9F}, {{140, 70, 200, 100}}},
      {"clipped at left and top", {0.0F, 0.0F, 0.4F, 0.4F, 0.9F}, {{0, 0, 40, 20}}},
      {"wholly left of the picture", {-0.2F, 0.5F, 0.1F, 0.1F, 0.9F}, {}},
      {"wholly below the picture", {0.5F, 1.5F, 0.1F, 0.1F, 0.9F}, {}},
      {"zero width", {0.5F, 0.5F, 0.0F, 0.1F, 0.9F}, {}},
      {"NaN score", {0.5F, 0.5F, 0.1F, 0.1F, kNan}, {}},
      {"infinite score", {0.5F, 0.5F, 0.1F, 0.1F, kInf}, {}},
      {"NaN centre", {kNan, 0.5F, 0.1F, 0.1F, 0.9F}, {}},
      {"infinite width", {0.5F, 0.5F, kInf, 0.1F, 0.9F}, {}},
      {"negative infinite height", {0.5F, 0.5F, 0.1F, -kInf, 0.9F}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plates = decode_detections(rows_3d({c.row}), 100, 200, 0.25F, 0.5F);
    ASSERT_EQ(plates.size(), c.expected.size());
    for (std::size_t i = 0; i < plates.size(); ++i) {
      EXPECT_EQ(plates[i].bbox, c.expected[i]);
      EXPECT_TRUE(std::isfinite(plates[i].score));
    }
  }
}

TEST(DetectorPostprocess, ReturnsPlatesInNmsOrderAndTheTwoDimensionalFormAlike) {
  // The first two rows become 90 to 110 and 94 to 114 across, with the same height. They share 320
  // of 480 square pixels, about 0.67, which is over the 0.5 limit, so the 0.8 row is suppressed.
  // The all-zero row falls below the score threshold.
  const std::vector<std::vector<float>> rows = {
      {0.5F, 0.5F, 0.1F, 0.2F, 0.9F},  {0.52F, 0.5F, 0.1F, 0.2F, 0.8F},
      {0.1F, 0.1F, 0.1F, 0.1F, 0.25F}, {0.9F, 0.9F, 0.4F, 0.4F, 0.95F},
      {0.0F, 0.0F, 0.0F, 0.0F, 0.0F},
  };
  const FloatTensor three = rows_3d(rows);
  const auto plates = decode_detections(three, 100, 200, 0.25F, 0.5F);
  ASSERT_EQ(plates.size(), 3U);
  EXPECT_EQ(plates[0].score, 0.95F);
  EXPECT_EQ(plates[1].score, 0.9F);
  EXPECT_EQ(plates[1].bbox, (Box{90, 40, 110, 60}));
  EXPECT_EQ(plates[2].score, 0.25F);

  // The same 25 values without the batch dimension must give identical plates.
  const FloatTensor two{{static_cast<std::int64_t>(rows.size()), 5}, three.values};
  EXPECT_EQ(decode_detections(two, 100, 200, 0.25F, 0.5F), plates);
}

TEST(DetectorPostprocess, ShortRowsAndEmptyOutputsGiveNoPlates) {
  EXPECT_TRUE(decode_detections(rows_3d({}), 100, 200, 0.25F, 0.5F).empty());
  // Four columns leave no place for a score, so the rows are skipped without an error.
  const FloatTensor four_wide{{1, 2, 4}, {0.5F, 0.5F, 0.1F, 0.1F, 0.5F, 0.5F, 0.1F, 0.1F}};
  EXPECT_TRUE(decode_detections(four_wide, 100, 200, 0.25F, 0.5F).empty());
  // Entries after the fifth are ignored.
  const FloatTensor six_wide{{1, 1, 6}, {0.5F, 0.5F, 0.1F, 0.2F, 0.9F, 7.0F}};
  EXPECT_EQ(decode_detections(six_wide, 100, 200, 0.25F, 0.5F).size(), 1U);
}

TEST(DetectorPostprocess, RefusesOutputsOfAnotherShape) {
  // A single dimension cannot be split into rows. The second tensor declares 1 x 2 x 5, ten
  // values, but holds five, so reading it by its shape would run past the end.
  EXPECT_THROW(
      (void)decode_detections(FloatTensor{{5}, std::vector<float>(5)}, 10, 10, 0.25F, 0.5F),
      RuntimeError);
  EXPECT_THROW(
      (void)decode_detections(FloatTensor{{1, 2, 5}, std::vector<float>(5)}, 10, 10, 0.25F, 0.5F),
      RuntimeError);
}

}  // namespace
}  // namespace tavrin::tavrin_anpr_d_v17::detail
