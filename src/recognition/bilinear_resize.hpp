// Bilinear resampling that reproduces the image library's (Pillow's) BILINEAR filter
// bit for bit: a triangle filter whose support widens by the scale factor when shrinking,
// so every source pixel contributes, computed in two passes (rows, then columns) with
// 22-bit fixed-point weights and an 8-bit intermediate. The detector and reader models
// are trained on pictures resized exactly this way.
//
//   cv::Mat square = tavrin::resize_bilinear(bgr, 640, 640);
#pragma once

#include <opencv2/core/mat.hpp>

namespace tavrin {

// Resizes an 8-bit picture with 1 to 4 interleaved channels to width x height (no
// aspect-ratio keeping, no borders); channels are filtered independently, so their order
// does not matter. Throws ValueError for an empty picture, another depth or channel
// count, or a target size below 1. Thread-safe (no shared state).
[[nodiscard]] cv::Mat resize_bilinear(const cv::Mat& source, int width, int height);

}  // namespace tavrin
