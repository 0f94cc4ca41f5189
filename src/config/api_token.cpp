#include "config/api_token.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "config/atomic_file.hpp"
#include "config/config_dirs.hpp"
#include "core/errors.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kMinimumTokenLength = 32;  // characters
constexpr std::size_t kTokenBytes = 32;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::size_t character_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The token file's text, trimmed; nothing when it cannot be read.
std::optional<std::string> read_stored_token() {
  const std::filesystem::path path = get_api_token_path();
  std::string content;
  try {
    content = server_config::detail::read_file(path);
  } catch (const OSError&) {
    return std::nullopt;
  }
  if (!is_utf8(content)) {
    throw ValueError("The API token file is not UTF-8 text: " + path.string());
  }
  return std::string(trim(content));
}

std::string make_api_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw RuntimeError("The system's random source could not make an API token");
  }
  std::array<unsigned char, 4 * ((kTokenBytes + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string token(reinterpret_cast<const char*>(encoded.data()),
                    static_cast<std::size_t>(length));
  // Standard base64 to the URL-safe alphabet, without the "=" padding.
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  token.erase(token.find_last_not_of('=') + 1);
  return token;
}

}  // namespace

std::filesystem::path get_api_token_path() { return get_config_dir() / "api_token"; }

std::string ensure_api_token(bool rotate) {
  if (!rotate) {
    if (auto stored = read_stored_token();
        stored && character_count(*stored) >= kMinimumTokenLength) {
      return *stored;
    }
  }
  std::string token = make_api_token();
  const std::filesystem::path path = get_api_token_path();
  server_config::detail::make_directories(path.parent_path());
  server_config::detail::write_file_atomically(path, token + "\n", {.owner_only = true});
  return token;
}

std::string local_api_token() {
  if (const char* variable = std::getenv("TAVRIN_ANPR_API_TOKEN"); variable != nullptr) {
    if (const std::string_view token = trim(variable); !token.empty()) return std::string(token);
  }
  return read_stored_token().value_or(std::string());
}

}  // namespace tavrin
