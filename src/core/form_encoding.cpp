/*
 * Encodes names and values byte by byte, then joins them, so a "&" or "=" inside a value cannot
 * pass for a separator.
 */
#include "core/form_encoding.hpp"

namespace tavrin {
namespace {

bool stays(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '.' || c == '-' || c == '~';
}

}  // namespace

std::string form_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (stays(byte)) {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      // "/" is 0x2F, so its halves 2 and 15 give "2F". The unsigned byte keeps the index within 0
      // to 15.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    // Each pair adds at least "=", so only the first finds the query empty.
    if (!query.empty()) query += '&';
    query += form_encode_component(name) + "=" + form_encode_component(value);
  }
  return query;
}

}  // namespace tavrin
