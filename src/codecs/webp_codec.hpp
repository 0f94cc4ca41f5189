// WebP through libwebp, as OpenCV's codec decodes it for three-channel colour.
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>

namespace tavrin::codecs {

// Decodes to 8-bit blue-green-red (an alpha channel dropped); empty when the data cannot be
// decoded.
[[nodiscard]] cv::Mat decode_webp(std::span<const unsigned char> webp);

}  // namespace tavrin::codecs
