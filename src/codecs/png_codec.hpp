// PNG through libpng, with the transformations OpenCV's codec asks for, so that a picture
// decodes to the same pixels either way.
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

namespace tavrin::codecs {

// Decodes to 8-bit blue-green-red: 16-bit samples cut to their high byte, grey and palette
// expanded, an alpha channel or transparent colour dropped (not blended). Empty when the
// data cannot be decoded.
[[nodiscard]] cv::Mat decode_png(std::span<const unsigned char> png);

// Encodes an 8-bit blue-green-red or grey picture (fast compression); empty when the
// picture has another type.
[[nodiscard]] std::vector<unsigned char> encode_png(const cv::Mat& picture);

}  // namespace tavrin::codecs
