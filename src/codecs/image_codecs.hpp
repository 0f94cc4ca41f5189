// Reading and writing pictures: JPEG, PNG and WebP through their own libraries, every other
// format through OpenCV's codecs, loaded only when such a picture comes (codecs/
// opencv_codecs.hpp). The pixels are the ones OpenCV's cv::imdecode gives for three-channel
// colour.
//
//   const codecs::DecodedPicture picture = codecs::decode_picture(bytes);
//   const std::vector<unsigned char> jpeg = codecs::encode_picture(".jpg", picture.bgr, 90);
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>
#include <string>
#include <vector>

namespace tavrin::codecs {

struct DecodedPicture {
  cv::Mat bgr;  // 8-bit blue-green-red; empty when the bytes are no picture that decodes
  // JPEG data that was cut off or corrupt: the decoder filled in what it could not read.
  bool damaged = false;
};

// Decodes any format by its leading bytes, without applying an EXIF orientation.
[[nodiscard]] DecodedPicture decode_picture(std::span<const unsigned char> bytes);

// Whether pictures can be written in the format of `extension` (".jpg", ".png", ".bmp", ...;
// any case).
[[nodiscard]] bool can_write(const std::string& extension);

// Encodes in the format of `extension` (".jpg", ".png", ".bmp", ...; any case), JPEG at
// `jpeg_quality`; empty when the format cannot be written or the picture has a type it
// cannot hold.
[[nodiscard]] std::vector<unsigned char> encode_picture(const std::string& extension,
                                                        const cv::Mat& picture,
                                                        int jpeg_quality = 95);

}  // namespace tavrin::codecs
