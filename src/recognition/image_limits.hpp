// The limits on images that come from outside (files, uploaded bytes), shared by every path
// that decodes one: the command line, the pipeline's file entry, the Python entries and the
// server's uploads. A picture's size is checked from its header before anything is decoded,
// so a small file that declares a huge picture costs no memory.
//
//   check_image_pixels(width, height);  // throws ValueError past MAX_IMAGE_PIXELS
#pragma once

#include <cstdint>

namespace tavrin {

// The largest picture decoded, in pixels (width x height): the bound at which the image
// library of the Python toolkit refuses a picture as a decompression bomb. At 3 bytes a
// pixel its decoded form takes at most 537 MB.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 178'956'970;

// The largest image file read into memory: an uncompressed 32-bit picture of
// MAX_IMAGE_PIXELS fits, with room for its headers.
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = std::uint64_t{1} << 30;

// Throws ValueError "Failed to load image: <w>x<h> pixels is more than the limit of
// 178956970 pixels" when width x height exceeds MAX_IMAGE_PIXELS.
void check_image_pixels(std::uint64_t width, std::uint64_t height);

// Throws ValueError "Failed to load image: the file holds <n> bytes, more than the limit of
// 1073741824 bytes" when `bytes` exceeds MAX_IMAGE_FILE_BYTES.
void check_image_file_bytes(std::uint64_t bytes);

}  // namespace tavrin
