// JPEG through libjpeg(-turbo), with the settings OpenCV's codec uses, so that a picture
// decodes to the same pixels either way, and damage is noticed in the same pass.
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

namespace tavrin::codecs {

struct JpegPicture {
  cv::Mat bgr;  // empty when the data cannot be decoded
  // The data was cut off or corrupt: the decoder filled in what it could not read.
  bool damaged = false;
};

// Decodes to 8-bit blue-green-red (grey and CMYK pictures converted; no EXIF rotation).
[[nodiscard]] JpegPicture decode_jpeg(std::span<const unsigned char> jpeg);

// Encodes an 8-bit blue-green-red or grey picture at `quality` (1-100, baseline, 4:2:0);
// empty when the picture has another type.
[[nodiscard]] std::vector<unsigned char> encode_jpeg(const cv::Mat& picture, int quality);

}  // namespace tavrin::codecs
