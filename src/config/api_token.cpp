/*
 * Keeps one token in a file and hands it out by two routes that share read_stored_token.
 * ensure_api_token reuses a stored token that is long enough or else writes a fresh one from
 * make_api_token, whereas local_api_token asks the environment first and writes nothing.
 */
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
#include "config/utf8_text.hpp"
#include "core/errors.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kMinimumTokenLength = 32;  // characters
constexpr std::size_t kTokenBytes = 32;

// The token file's text, trimmed; nothing when it cannot be read.
std::optional<std::string> read_stored_token() {
  const std::filesystem::path path = get_api_token_path();
  std::string content;
  try {
    content = server_config::detail::read_file(path);
  } catch (const OSError&) {
    // Only OSError means no token here; the ValueError that read_file throws for an oversized file
    // passes on to the caller.
    return std::nullopt;
  }
  if (!server_config::detail::is_utf8(content)) {
    throw ValueError("The API token file is not UTF-8 text: " + path.string());
  }
  return std::string(server_config::detail::trim_blanks(content));
}

std::string make_api_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw RuntimeError("The system's random source could not make an API token");
  }
  // For 32 bytes this is 4 * 11 + 1 = 45: 44 base64 characters and the terminating NUL that
  // EVP_EncodeBlock adds, which the returned length leaves out.
  std::array<unsigned char, 4 * ((kTokenBytes + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string token(reinterpret_cast<const char*>(encoded.data()),
                    static_cast<std::size_t>(length));
  // Standard base64 to the URL-safe alphabet, without the "=" padding.
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  // 32 bytes leave two over after ten groups of three, so one "=" ends the text and 44 characters
  // become 43.
  token.erase(token.find_last_not_of('=') + 1);
  return token;
}

}  // namespace

std::filesystem::path get_api_token_path() { return get_config_dir() / "api_token"; }

std::string ensure_api_token(bool rotate) {
  if (!rotate) {
    // A stored token that is too short counts as none and is replaced below.
    if (auto stored = read_stored_token();
        stored && server_config::detail::utf8_length(*stored) >= kMinimumTokenLength) {
      // A token that other users can read is no secret: the file is made owner-only first.
      server_config::detail::make_owner_only(get_api_token_path(), "The API token file");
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
    // A blank variable counts as unset and falls through to the file.
    if (const std::string_view token = server_config::detail::trim_blanks(variable); !token.empty())
      return std::string(token);
  }
  return read_stored_token().value_or(std::string());
}

}  // namespace tavrin
