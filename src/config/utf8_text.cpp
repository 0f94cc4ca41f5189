/*
 * Stateless text helpers: the trim returns a view into its argument, which must outlive the
 * result, and the two byte walks check and count UTF-8.
 */
#include "config/utf8_text.hpp"

#include <algorithm>

#include "core/name_text.hpp"

namespace tavrin::server_config::detail {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    // Zero marks a bad sequence; going on with it would also leave the loop standing still.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Skips continuation bytes (10xxxxxx), so the two bytes C3 A9 count as one character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace tavrin::server_config::detail
