#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/errors.hpp"

namespace tavrin {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 128> make_table() {
  std::array<std::uint8_t, 128> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 128> kTable = make_table();

}  // namespace

std::string decode_base64(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw ValueError("string argument should contain only ASCII characters");
    }
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  int quad_position = 0;  // data characters of the current group of four seen so far
  int pads = 0;           // "=" seen since the last data character
  std::size_t data_characters = 0;
  std::uint32_t left = 0;  // bits of the group not yet written
  for (const char c : text) {
    if (c == '=') {
      // Padding counts only after two data characters of a group; once it completes the
      // group, the rest of the text is ignored.
      if (quad_position >= 2 && quad_position + ++pads >= 4) return bytes;
      continue;
    }
    const std::uint8_t value = kTable[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) continue;
    ++data_characters;
    pads = 0;
    switch (quad_position) {
      case 0:
        left = value;
        break;
      case 1:
        bytes.push_back(static_cast<char>((left << 2) | (value >> 4)));
        left = value & 0x0f;
        break;
      case 2:
        bytes.push_back(static_cast<char>((left << 4) | (value >> 2)));
        left = value & 0x03;
        break;
      default:
        bytes.push_back(static_cast<char>((left << 6) | value));
        left = 0;
        break;
    }
    quad_position = (quad_position + 1) % 4;
  }
  if (quad_position == 1) {
    throw ValueError("Invalid base64-encoded string: number of data characters (" +
                     std::to_string(data_characters) +
                     ") cannot be 1 more than a multiple of 4");
  }
  if (quad_position != 0) throw ValueError("Incorrect padding");
  return bytes;
}

}  // namespace tavrin
