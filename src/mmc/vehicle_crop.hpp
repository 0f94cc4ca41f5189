// The picture the local recogniser sends for one plate: a region grown around the plate box
// by a multiple of the box's own size on each side (so that it holds the vehicle), scaled so
// that its long side is the target length.
//
//   cv::Mat region = tavrin::mmc::expand_crop(bgr, {0.4, 0.6, 0.5, 0.65}, 120, 1280);
#pragma once

#include <array>
#include <opencv2/core/mat.hpp>

namespace tavrin::mmc {

// The growth factor in tenths: mmc_expand x 10 rounded to the nearest integer, ties to even
// (12.0 gives 120, 1.25 gives 12, 1.35 gives 14).
[[nodiscard]] int expand_tenths(double mmc_expand);

// The region around the box `ltrb` (left, top, right, bottom as fractions of the width and
// height), grown by max(box side, 1 pixel) x expand10 / 10 on each side and limited by the
// borders, then scaled (Lanczos when enlarging) to `target_long` pixels on its long side. A
// region with no pixel gives the whole picture unscaled. Throws ValueError for coordinates
// that are not finite.
[[nodiscard]] cv::Mat expand_crop(const cv::Mat& picture, const std::array<double, 4>& ltrb,
                                  int expand10, int target_long);

// The picture shrunk to `target_long` pixels on its long side when it is longer; else as it
// is.
[[nodiscard]] cv::Mat fit_within(const cv::Mat& picture, int target_long);

}  // namespace tavrin::mmc
