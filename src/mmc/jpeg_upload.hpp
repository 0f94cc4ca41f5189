// The JPEG of a scene that the cloud make/model/colour client uploads: encoded images of up
// to 5 MiB go as they are; anything else is decoded, scaled to about 640 pixels on its longer
// side and encoded at the highest quality from 35 to 70 that fits 200 KiB, shrunk further
// when even quality 35 does not fit.
//
//   std::string jpeg = tavrin::mmc::to_jpeg_bytes(bgr);  // "" when the image is unusable
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <string_view>

namespace tavrin::mmc {

inline constexpr std::int32_t kPassThroughBytes = 5242880;
inline constexpr std::int32_t kLongSide = 640;
inline constexpr std::int32_t kStartQuality = 70;
inline constexpr std::int32_t kLowestQuality = 35;
inline constexpr std::int32_t kTargetBytes = 204800;

// Encoded image bytes: returned unchanged up to kPassThroughBytes, else decoded as images
// from outside are (recognition/image_decoding.hpp: no EXIF orientation applied, a picture
// past the pixel limit refused from its header) and re-encoded as below. "" when that
// fails. Never throws.
[[nodiscard]] std::string to_jpeg_bytes(std::string_view encoded);

// A decoded 8-bit picture, grey, blue-green-red or blue-green-red-alpha (the alpha is
// dropped), sized and encoded as described above. "" for any other picture or any failure.
// Never throws. Thread-safe.
[[nodiscard]] std::string to_jpeg_bytes(const cv::Mat& picture);

// The blue-green-red picture as JPEG at `quality`, with the encoder's defaults otherwise.
// Throws cv::Exception or RuntimeError when it cannot be encoded.
[[nodiscard]] std::string jpeg_encode(const cv::Mat& bgr, int quality);

}  // namespace tavrin::mmc
