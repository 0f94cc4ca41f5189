// The models' input straight from a blue-green-red picture: the Pillow-exact bilinear resize
// (same bits as resize_bilinear) fused with the conversion to channels-first red, green and
// blue planes of level / 255, row by row, with no full-size intermediate picture.
//
//   std::vector<float> planes(3 * 640 * 640);
//   tavrin::resize_bilinear_rgb_planes(bgr, 640, 640, planes);
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>

namespace tavrin {

namespace bilinear {
// Which row loops to run: the fastest this processor offers (AVX-512 with VBMI and VNNI where
// it has them), at most the AVX2 ones, or the portable ones (for tests that compare them).
enum class RowLoops { fastest, avx2, portable };
}  // namespace bilinear

// Resizes `bgr` (8-bit, 3 channels, blue-green-red) to width x height and writes the red, green
// and blue planes, each height x width floats of level / 255, one after the other into
// `planes`. Throws ValueError for an empty picture, another depth or channel count, a target
// size below 1, or `planes` not holding exactly 3 * width * height values. Thread-safe.
void resize_bilinear_rgb_planes(const cv::Mat& bgr, int width, int height, std::span<float> planes,
                                bilinear::RowLoops loops = bilinear::RowLoops::fastest);

}  // namespace tavrin
