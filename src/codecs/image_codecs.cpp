/*
 * Picks a codec by the leading bytes when reading and by the lower-cased extension when writing.
 * JPEG and PNG go to their own codecs both ways; WebP has its own only for reading and is written
 * through OpenCV, like the formats not recognised here.
 */
#include "codecs/image_codecs.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "codecs/jpeg_codec.hpp"
#include "codecs/opencv_codecs.hpp"
#include "codecs/png_codec.hpp"
#include "codecs/webp_codec.hpp"

namespace tavrin::codecs {
namespace {

bool starts_with(std::span<const unsigned char> bytes, std::string_view prefix, std::size_t at = 0) {
  // The length test comes first, so short input is a mismatch and is not read past its end: "WEBP"
  // at 8 needs 12 bytes.
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_jpeg_extension(const std::string& format) {
  return format == ".jpg" || format == ".jpeg" || format == ".jpe";
}

}  // namespace

DecodedPicture decode_picture(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, "\xFF\xD8\xFF")) {
    JpegPicture jpeg = decode_jpeg(bytes);
    return {std::move(jpeg.bgr), jpeg.damaged};
  }
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return {decode_png(bytes), false};
  // RIFF also holds other kinds of data, so the name at offset 8 must match too.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return {decode_webp(bytes), false};
  return {opencv_decode(bytes), false};
}

bool can_write(const std::string& extension) {
  const std::string format = lower(extension);
  if (is_jpeg_extension(format) || format == ".png") return true;
  // The query takes a file name, so ".bmp" is asked as "picture.bmp".
  return !extension.empty() && opencv_can_write("picture" + extension);
}

std::vector<unsigned char> encode_picture(const std::string& extension, const cv::Mat& picture,
                                          int jpeg_quality) {
  const std::string format = lower(extension);
  if (is_jpeg_extension(format)) return encode_jpeg(picture, jpeg_quality);
  if (format == ".png") return encode_png(picture);
  return opencv_encode(extension, picture);
}

}  // namespace tavrin::codecs
