/*
 * Text rules that decide whether a host is loopback, whether a path is public and whether a cookie
 * matches a token. Hosts are trimmed and lower-cased before they are compared, while paths and
 * cookie names are compared exactly as given. The session value is computed from the token alone,
 * so no session table is kept and a new token invalidates old cookies.
 */
#include "server/guard/access_rules.hpp"

#include <algorithm>

#include "config/utf8_text.hpp"
#include "core/sha256.hpp"

namespace tavrin::server {
namespace {

using server_config::detail::trim_blanks;

// Mixed into every session digest, so that the cookie value is not the bare hash of the
// token. The same for every installation; 21 printable characters and a closing NUL.
constexpr std::string_view kSessionLabel{"tavrin-anpr-session-1\0", 22};
static_assert(kSessionLabel.size() == 22 && kSessionLabel.back() == '\0');

// Matches whole strings only, so "/login/" is not found by the entry "/login".
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 sequences pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

bool is_loopback_name(std::string_view host) noexcept { return contains(kLoopbackNames, host); }

bool is_public_path(std::string_view path) noexcept { return contains(kPublicPaths, path); }

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(trim_blanks(host));
  return is_loopback_name(h) || h.starts_with("127.");
}

std::string host_only(std::string_view value) {
  std::string v = ascii_lower(trim_blanks(value));
  if (v.starts_with('[')) {
    const auto close = v.find(']');
    // For "[::1]:8000" the bracket closes at index 4, so 3 characters from index 1 give "::1".
    return close == std::string::npos ? v : v.substr(1, close - 1);
  }
  // Exactly one colon means host and port; a bare IPv6 address has at least two and stays whole.
  if (std::count(v.begin(), v.end(), ':') == 1) return v.substr(0, v.find(':'));
  return v;
}

bool same(std::string_view a, std::string_view b) { return secrets_equal(a, b); }

std::string session_value(std::string_view token) {
  Sha256 digest;
  // Label first, then token: changing the order or the label's bytes, its NUL included,
  // invalidates every cookie already issued.
  digest.update(kSessionLabel);
  digest.update(token);
  return digest.finish_hex();
}

std::string cookie(std::string_view header, std::string_view name) {
  while (true) {
    const auto end = header.find(';');
    const std::string_view piece = trim_blanks(header.substr(0, end));
    const auto equals = piece.find('=');
    // Without "=" the whole piece is taken as the name, so a bare matching name ends the search
    // with an empty value.
    if (piece.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string()
                                              : std::string(piece.substr(equals + 1));
    }
    // The last piece has no ";" after it; stopping here also keeps end + 1 from wrapping round to
    // 0.
    if (end == std::string_view::npos) return {};
    header.remove_prefix(end + 1);
  }
}

}  // namespace tavrin::server
