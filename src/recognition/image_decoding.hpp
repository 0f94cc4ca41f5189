// Decoding image files and image bytes from outside into blue-green-red pictures, the way
// every entry that takes an image does it: only regular files are read, at most
// MAX_IMAGE_FILE_BYTES of them, and a picture's declared size is checked against
// MAX_IMAGE_PIXELS before anything is decoded (recognition/image_limits.hpp).
//
//   const DecodedImage image = load_image_file("scene.jpg");
//   if (image.damaged) { /* decoded, but part of the picture is missing */ }
#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

namespace tavrin {

struct DecodedImage {
  cv::Mat bgr;  // 8-bit, 3 channels, blue-green-red
  // The JPEG data was cut off or corrupt: the decoder filled in what it could not read.
  bool damaged = false;
};

// The bytes of an image file. Throws ValueError "Failed to load image" when the file
// cannot be opened or is a directory, "Failed to load image: not a regular file" for
// pipes, devices and sockets (never waited on), and the message of check_image_file_bytes
// for a file that is too large.
[[nodiscard]] std::vector<unsigned char> read_image_file(const std::filesystem::path& path);

// Decodes image bytes as three-channel colour (grey and palette images included; the EXIF
// orientation is not applied). Throws ValueError "Failed to load image" when the bytes are
// no image that can be decoded, and the messages of image_limits.hpp when the bytes or the
// declared picture are too large.
[[nodiscard]] DecodedImage decode_image(std::span<const unsigned char> bytes);

// read_image_file, then decode_image.
[[nodiscard]] DecodedImage load_image_file(const std::filesystem::path& path);

}  // namespace tavrin
