// The server's bound on the pictures it decodes, checked from the image header before any
// pixel is decoded: a small file can declare a picture of hundreds of megabytes, and several
// such requests at once would exhaust memory. Real cameras stay well below the default.
//
//   check_pixel_budget(bytes, max_image_pixels(config));   // HttpError 413 when larger
#pragma once

#include <cstdint>
#include <string_view>

#include "config/server_config.hpp"

namespace tavrin::server {

inline constexpr std::uint64_t kDefaultMaxImagePixels = 50'000'000;

// The setting server.max_image_pixels when it is a positive whole number, the default
// otherwise.
[[nodiscard]] std::uint64_t max_image_pixels(const ServerConfig& config);

// Throws HttpError 413 "Image too large: <w>x<h> pixels, more than the server's limit of <n>
// pixels (server.max_image_pixels)" when the picture the bytes declare is larger. Bytes whose
// size cannot be read pass: the decoder refuses them.
void check_pixel_budget(std::string_view image_bytes, std::uint64_t budget);

}  // namespace tavrin::server
