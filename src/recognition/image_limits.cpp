/*
 * Enforces the shared image limits by throwing a ValueError that names the actual figure and the
 * limit; a value exactly at a limit passes.
 */
#include "recognition/image_limits.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"

namespace tavrin {

void check_image_pixels(std::uint64_t width, std::uint64_t height) {
  // Either side alone past the limit also rules out an overflowing product.
  if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS ||
      width * height > MAX_IMAGE_PIXELS) {
    // For example, 20000x10000 passes both side checks but is refused for its 200000000 pixels.
    throw ValueError(fmt::format(
        "Failed to load image: {}x{} pixels is more than the limit of {} pixels", width, height,
        MAX_IMAGE_PIXELS));
  }
}

void check_image_file_bytes(std::uint64_t bytes) {
  if (bytes > MAX_IMAGE_FILE_BYTES) {
    throw ValueError(
        fmt::format("Failed to load image: the file holds {} bytes, more than the limit of {} bytes",
                    bytes, MAX_IMAGE_FILE_BYTES));
  }
}

}  // namespace tavrin
