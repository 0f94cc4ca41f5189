/*
 * Takes the size from the WebP header, allocates a picture to match and has libwebp decode
 * straight into its rows, so no second copy of the pixels is made.
 */
#include "codecs/webp_codec.hpp"

#include <webp/decode.h>

namespace tavrin::codecs {

cv::Mat decode_webp(std::span<const unsigned char> webp) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(webp.data(), webp.size(), &width, &height) == 0 || width <= 0 || height <= 0) {
    return {};
  }
  cv::Mat bgr(height, width, CV_8UC3);
  const auto stride = static_cast<int>(bgr.step[0]);
  if (WebPDecodeBGRInto(webp.data(), webp.size(), bgr.data, bgr.step[0] * static_cast<std::size_t>(height),
                        stride) == nullptr) {
    return {};
  }
  return bgr;
}

}  // namespace tavrin::codecs
