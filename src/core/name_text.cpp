/*
 * Turns raw bytes into valid or printable text by walking them one UTF-8 sequence at a time. One
 * decoder judges the bytes at each position; the shared walker copies what it accepts and writes
 * out what it refuses. The two public functions differ only in whether control characters are
 * written out too.
 */
#include "core/name_text.hpp"

#include <fmt/format.h>

namespace tavrin {
namespace {

// Walks `bytes` sequence by sequence; `escape_controls` also writes control characters out.
std::string escaped(std::string_view bytes, bool escape_controls) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence_length(bytes, at);
    // A refused byte moves the walk on by one, not by the length its lead promised, so a good
    // character after a cut-off sequence survives: E2 41 gives \xe2 and then A.
    if (length == 0) {
      text += fmt::format("\\x{:02x}", lead);
      ++at;
      continue;
    }
    if (escape_controls && length == 1 && (lead < 0x20 || lead == 0x7F)) {
      text += fmt::format("\\x{:02x}", lead);
    } else if (escape_controls && length == 2 && lead == 0xC2 &&
               static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
      text += fmt::format("\\u{:04x}", static_cast<unsigned char>(bytes[at + 1]));
    } else {
      text.append(bytes.substr(at, length));
    }
    at += length;
  }
  return text;
}

}  // namespace

// `at` must lie inside `text`: the lead byte is read before any bounds check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused although
  // its bit pattern fits.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string utf8_name(std::string_view bytes) { return escaped(bytes, false); }

std::string printable_name(std::string_view bytes) { return escaped(bytes, true); }

}  // namespace tavrin
