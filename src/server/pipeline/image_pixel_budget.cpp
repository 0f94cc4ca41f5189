/*
 * Takes the pixel limit from the configuration and holds the size declared in an image header
 * against it, answering 413 when the picture is over.
 */
#include "server/pipeline/image_pixel_budget.hpp"

#include <span>
#include <string>

#include "recognition/image_header.hpp"
#include "server/http/http_error.hpp"

namespace tavrin::server {

std::uint64_t max_image_pixels(const ServerConfig& config) {
  const auto server = config.find("server");
  if (server == config.end() || !server->is_object()) return kDefaultMaxImagePixels;
  const auto value = server->find("max_image_pixels");
  // The type is tested before the comparison, so text, a real such as 1e6, zero or a negative
  // number all fall back to the default.
  if (value == server->end() || !value->is_number_integer() || *value <= 0) {
    return kDefaultMaxImagePixels;
  }
  return value->get<std::uint64_t>();
}

// The limit itself is allowed: with the default of 50,000,000, a picture of 10000x5000 passes and
// one of 10000x5001 is refused.
void check_pixel_budget(std::string_view image_bytes, std::uint64_t budget) {
  const std::span<const unsigned char> bytes(
      reinterpret_cast<const unsigned char*>(image_bytes.data()), image_bytes.size());
  const auto size = declared_image_size(bytes);
  if (!size) return;
  // Each side is checked first, so the product cannot wrap.
  if (size->width > budget || size->height > budget || size->width * size->height > budget) {
    throw http::HttpError(413, "Image too large: " + std::to_string(size->width) + "x" +
                                   std::to_string(size->height) +
                                   " pixels, more than the server's limit of " +
                                   std::to_string(budget) + " pixels (server.max_image_pixels)");
  }
}

}  // namespace tavrin::server
