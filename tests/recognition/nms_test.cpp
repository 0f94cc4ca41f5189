#include "recognition/nms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.hpp"

namespace tavrin {
namespace {

TEST(ComputeIou, MeasuresOverlapInContinuousCoordinates) {
  EXPECT_FLOAT_EQ(compute_iou({0, 0, 10, 10}, {0, 0, 10, 10}), 1.0F);
  EXPECT_FLOAT_EQ(compute_iou({0, 0, 10, 10}, {5, 0, 15, 10}), 50.0F / 150.0F);
  EXPECT_FLOAT_EQ(compute_iou({0, 0, 10, 10}, {10, 0, 20, 10}), 0.0F);  // touching edges
  EXPECT_FLOAT_EQ(compute_iou({0, 0, 0, 0}, {0, 0, 0, 0}), 0.0F);       // empty union
}

TEST(Nms, KeepsBoxesByDescendingScoreAndSuppressesOverlaps) {
  const std::vector<Box> boxes = {
      {0, 0, 10, 10},    // 0: score 0.5
      {1, 0, 11, 10},    // 1: overlaps 0 heavily, higher score
      {50, 50, 60, 60},  // 2: alone
      {0, 0, 10, 10},    // 3: same box as 0, same score as 2
  };
  const std::vector<float> scores = {0.5F, 0.9F, 0.7F, 0.7F};
  EXPECT_EQ(nms(boxes, scores, 0.5), (std::vector<std::int64_t>{1, 2}));
  // A threshold above every overlap keeps all, equal scores in input order.
  EXPECT_EQ(nms(boxes, scores, 1.0), (std::vector<std::int64_t>{1, 2, 3, 0}));
}

TEST(Nms, AnOverlapEqualToTheThresholdSurvives) {
  // The smaller box covers half of the larger: IoU exactly 0.5.
  const std::vector<Box> boxes = {{0, 0, 4, 1}, {0, 0, 2, 1}};
  ASSERT_FLOAT_EQ(compute_iou(boxes[0], boxes[1]), 0.5F);
  const std::vector<float> scores = {0.9F, 0.8F};
  EXPECT_EQ(nms(boxes, scores, 0.5), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(nms(boxes, scores, 0.49), (std::vector<std::int64_t>{0}));
}

TEST(Nms, RefusesScoresThatDoNotMatchTheBoxes) {
  const std::vector<Box> boxes = {{0, 0, 1, 1}};
  const std::vector<float> scores = {0.1F, 0.2F};
  EXPECT_THROW((void)nms(boxes, scores, 0.5), ValueError);
}

}  // namespace
}  // namespace tavrin
