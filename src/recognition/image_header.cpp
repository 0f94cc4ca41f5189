#include "recognition/image_header.hpp"

#include <webp/decode.h>

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrin {
namespace {

using Bytes = std::span<const unsigned char>;
using Size = std::optional<DeclaredImageSize>;

// Where a format's reader is unsure, it gives nothing: a file is then refused, never
// decoded at a size that was not checked.

bool starts_with(Bytes bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::uint64_t read_be(Bytes bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

std::uint64_t read_le(Bytes bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

Size positive(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return DeclaredImageSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

Size bmp_size(Bytes bytes) {
  if (bytes.size() < 26) return std::nullopt;
  const auto header_size = read_le(bytes, 14, 4);
  if (header_size == 12) return positive(read_le(bytes, 18, 2), read_le(bytes, 20, 2));
  if (header_size < 36) return std::nullopt;
  const auto width = static_cast<std::int32_t>(read_le(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(read_le(bytes, 22, 4));
  return positive(width, std::abs(static_cast<std::int64_t>(height)));  // negative: top-down
}

// Radiance HDR: header lines up to a blank one, then "-Y <height> +X <width>". Lines are
// taken the way the decoder reads them, 127 bytes at most at a time.
Size hdr_size(Bytes bytes) {
  std::size_t at = 0;
  const auto next_line = [&](std::string& line) {
    line.clear();
    while (at < bytes.size() && line.size() < 127) {
      const char c = static_cast<char>(bytes[at++]);
      line.push_back(c);
      if (c == '\n') break;
    }
    return !line.empty();
  };
  std::string line;
  if (!next_line(line)) return std::nullopt;
  while (!(line[0] == '\0' || line[0] == '\n')) {
    if (!next_line(line)) return std::nullopt;
  }
  if (!next_line(line)) return std::nullopt;
  int height = 0;
  int width = 0;
  if (std::sscanf(line.c_str(), "-Y %d +X %d", &height, &width) < 2) return std::nullopt;
  return positive(width, height);
}

// JPEG: the markers after SOI, as the JPEG library walks them, up to the frame header.
Size jpeg_size(Bytes bytes) {
  std::size_t at = 2;
  while (true) {
    while (at < bytes.size() && bytes[at] != 0xFF) ++at;  // stray bytes between segments
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at >= bytes.size()) return std::nullopt;
    const unsigned marker = bytes[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    switch (marker) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xC9:
      case 0xCA: {
        if (at + 7 > bytes.size()) return std::nullopt;
        Size size = positive(read_be(bytes, at + 5, 2), read_be(bytes, at + 3, 2));
        if (size) size->jpeg = true;
        return size;
      }
      case 0xD8:  // a second start of image
      case 0xD9:  // end of image
      case 0xDA:  // scan data before any frame header
        return std::nullopt;
      default:
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
          return std::nullopt;  // frame kinds the library does not decode
        }
        if (at + 2 > bytes.size()) return std::nullopt;
        at += std::max<std::uint64_t>(read_be(bytes, at, 2), 2);
    }
  }
}

// WebP: the container or a bare VP8 / VP8L stream, judged from the first 32 bytes as the
// decoder does.
Size webp_size(Bytes bytes) {
  constexpr std::size_t kHeaderBytes = 32;
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), kHeaderBytes, &features) != VP8_STATUS_OK) return std::nullopt;
  return positive(features.width, features.height);
}

Size sun_raster_size(Bytes bytes) {
  if (bytes.size() < 12) return std::nullopt;
  return positive(static_cast<std::int32_t>(read_be(bytes, 4, 4)),
                  static_cast<std::int32_t>(read_be(bytes, 8, 4)));
}

// A decimal number of a PBM/PGM/PPM header after blanks and "#" comments; nothing past
// INT_MAX.
std::optional<std::int64_t> pxm_number(Bytes bytes, std::size_t& at) {
  while (at < bytes.size() && !std::isdigit(bytes[at])) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
      ++at;
    } else if (std::isspace(bytes[at])) {
      ++at;
    } else {
      return std::nullopt;
    }
  }
  if (at >= bytes.size()) return std::nullopt;
  std::int64_t value = 0;
  while (at < bytes.size() && std::isdigit(bytes[at])) {
    value = value * 10 + (bytes[at++] - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return value;
}

Size pxm_size(Bytes bytes) {
  std::size_t at = 2;
  const auto width = pxm_number(bytes, at);
  const auto height = width ? pxm_number(bytes, at) : std::nullopt;
  if (!height) return std::nullopt;
  return positive(*width, *height);
}

// PFM: "PF" or "Pf", one blank, then width and height as numbers ending at a blank.
Size pfm_size(Bytes bytes) {
  std::size_t at = 3;
  const auto number = [&]() -> std::optional<double> {
    std::string token;
    while (at < bytes.size() && !std::isspace(bytes[at]) && token.size() < 64) {
      token.push_back(static_cast<char>(bytes[at++]));
    }
    if (at >= bytes.size() || !std::isspace(bytes[at])) return std::nullopt;
    ++at;
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || !std::isfinite(value) || value > INT_MAX) return std::nullopt;
    return std::round(value);
  };
  const auto width = number();
  const auto height = width ? number() : std::nullopt;
  if (!height) return std::nullopt;
  return positive(static_cast<std::int64_t>(*width), static_cast<std::int64_t>(*height));
}

// PAM: "P7", then lines of a field name and a value up to ENDHDR; the last WIDTH and
// HEIGHT count.
Size pam_size(Bytes bytes) {
  std::size_t at = 3;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  while (at < bytes.size()) {
    std::string line;
    while (at < bytes.size() && bytes[at] != '\n' && line.size() < 256) {
      line.push_back(static_cast<char>(bytes[at++]));
    }
    if (at >= bytes.size() || bytes[at] != '\n') return std::nullopt;
    ++at;
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string field = line.substr(start, line.find_first_of(" \t\r", start) - start);
    const auto value = [&]() -> std::optional<std::int64_t> {
      const char* text = line.c_str() + start + field.size();
      char* end = nullptr;
      const long long number = std::strtoll(text, &end, 10);
      if (end == text || number > INT_MAX) return std::nullopt;
      return number;
    };
    if (field == "ENDHDR") return width && height ? positive(*width, *height) : std::nullopt;
    if (field == "WIDTH" && !(width = value())) return std::nullopt;
    if (field == "HEIGHT" && !(height = value())) return std::nullopt;
  }
  return std::nullopt;
}

// TIFF and BigTIFF: ImageWidth and ImageLength of the first directory, each given once.
Size tiff_size(Bytes bytes) {
  const bool little = bytes[0] == 'I';
  const auto read = [&](std::size_t at, std::size_t width) {
    return little ? read_le(bytes, at, width) : read_be(bytes, at, width);
  };
  const bool big = read(2, 2) == 43;
  if (bytes.size() < (big ? 16u : 8u)) return std::nullopt;
  const std::uint64_t directory = big ? read(8, 8) : read(4, 4);
  const std::size_t count_bytes = big ? 8 : 2;
  const std::size_t entry_bytes = big ? 20 : 12;
  if (directory > bytes.size() || bytes.size() - directory < count_bytes) return std::nullopt;
  const std::uint64_t entries = read(directory, count_bytes);
  if (entries > (bytes.size() - directory - count_bytes) / entry_bytes) return std::nullopt;
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + count_bytes + i * entry_bytes;
    const auto tag = read(entry, 2);
    if (tag != 256 && tag != 257) continue;
    const auto type = read(entry + 2, 2);
    const auto count = big ? read(entry + 4, 8) : read(entry + 4, 4);
    const std::size_t value_at = entry + (big ? 12 : 8);
    std::uint64_t value = 0;
    if (count != 1) return std::nullopt;
    if (type == 3) {
      value = read(value_at, 2);
    } else if (type == 4) {
      value = read(value_at, 4);
    } else if (type == 16 && big) {
      value = read(value_at, 8);
    } else {
      return std::nullopt;
    }
    auto& field = tag == 256 ? width : height;
    if (field) return std::nullopt;  // given twice
    field = value;
  }
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  return DeclaredImageSize{*width, *height};
}

Size png_size(Bytes bytes) {
  if (bytes.size() < 24 || !starts_with(bytes, "IHDR", 12)) return std::nullopt;
  return positive(read_be(bytes, 16, 4), read_be(bytes, 20, 4));
}

// A JPEG 2000 codestream: its SIZ segment right after SOC gives the image area.
Size j2k_size(Bytes bytes, std::size_t at) {
  if (at + 24 > bytes.size() || read_be(bytes, at, 4) != 0xFF4FFF51) return std::nullopt;
  const auto x1 = read_be(bytes, at + 8, 4);
  const auto y1 = read_be(bytes, at + 12, 4);
  const auto x0 = read_be(bytes, at + 16, 4);
  const auto y0 = read_be(bytes, at + 20, 4);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return DeclaredImageSize{x1 - x0, y1 - y0};
}

// A JP2 file: the codestream of its "jp2c" box.
Size jp2_size(Bytes bytes) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t length = read_be(bytes, at, 4);
    std::size_t header = 8;
    if (length == 1) {
      if (at + 16 > bytes.size()) return std::nullopt;
      length = read_be(bytes, at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = bytes.size() - at;  // the last box runs to the end
    }
    if (starts_with(bytes, "jp2c", at + 4)) return j2k_size(bytes, at + header);
    if (length < header || length > bytes.size() - at) return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

bool is_space(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace

std::optional<DeclaredImageSize> declared_image_size(std::span<const unsigned char> bytes) {
  // The decoder's formats in the order it tries them; the first signature that fits wins.
  if (starts_with(bytes, "BM")) return bmp_size(bytes);
  if (starts_with(bytes, "#?RGBE") || starts_with(bytes, "#?RADIANCE")) return hdr_size(bytes);
  if (starts_with(bytes, "\xFF\xD8\xFF")) return jpeg_size(bytes);
  if (auto size = webp_size(bytes)) return size;
  if (starts_with(bytes, "\x59\xA6\x6A\x95")) return sun_raster_size(bytes);
  const bool p_signature = bytes.size() >= 3 && bytes[0] == 'P' && is_space(bytes[2]);
  if (p_signature && bytes[1] >= '1' && bytes[1] <= '6') return pxm_size(bytes);
  if (p_signature && (bytes[1] == 'F' || bytes[1] == 'f')) return pfm_size(bytes);
  if (starts_with(bytes, std::string_view("II*\0", 4)) ||
      starts_with(bytes, std::string_view("MM\0*", 4)) ||
      starts_with(bytes, std::string_view("II+\0", 4)) ||
      starts_with(bytes, std::string_view("MM\0+", 4))) {
    return tiff_size(bytes);
  }
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return png_size(bytes);
  if (starts_with(bytes, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12))) return jp2_size(bytes);
  if (starts_with(bytes, "\xFF\x4F\xFF\x51")) return j2k_size(bytes, 0);
  if (p_signature && bytes[1] == '7') return pam_size(bytes);
  return std::nullopt;
}

}  // namespace tavrin
