// The access rules that the guard and the sign-in route share: which names count as the
// loopback interface, which paths are public, and how the session cookie is named, derived
// and found in a Cookie header. Pure functions without state; all are thread-safe.
//
//   is_loopback_host("127.0.0.9") == true;  host_only("[::1]:8000") == "::1"
//   same(cookie(header, kSessionCookie), session_value(token))
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin::server {

// Host names accepted as the loopback interface.
inline constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "::1"};

// Request paths served without the API token: exact whole paths, no query, no prefixes.
inline constexpr std::array<std::string_view, 5> kPublicPaths = {"/api/health", "/login",
                                                                 "/api/login", "/favicon.ico", "/"};

// Name of the browser session cookie.
inline constexpr std::string_view kSessionCookie = "tv_anpr_session";

// `text` with the ASCII letters lower-cased, as hosts, origins and header words compare.
[[nodiscard]] std::string ascii_lower(std::string_view text);

[[nodiscard]] bool is_loopback_name(std::string_view host) noexcept;
[[nodiscard]] bool is_public_path(std::string_view path) noexcept;

// Whether a bind host names the loopback interface: one of kLoopbackNames or "127." and
// anything after it, compared trimmed and lower-cased. No port is removed, so
// "localhost:8000" is not loopback; an empty host is a network bind.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// The host part of a Host header value: trimmed, lower-cased, without port and IPv6
// brackets. "LocalHost:8000" -> "localhost", "[::1]:8000" -> "::1", "::1" stays (more than
// one colon), "[::1" stays (no closing bracket).
[[nodiscard]] std::string host_only(std::string_view value);

// Equality of two byte strings in a time that depends neither on where they differ nor on
// the expected text's length (both are compared as SHA-256 digests).
[[nodiscard]] bool same(std::string_view given, std::string_view expected);

// The session-cookie value that belongs to an API token: 64 lower-case hexadecimal
// characters, the SHA-256 of a fixed label followed by the token's bytes.
[[nodiscard]] std::string session_value(std::string_view token);

// The value of the first cookie named exactly `name` (case-sensitive) in a Cookie header;
// pieces are split at ";" and trimmed, keys at the first "=" and not trimmed again, values
// are neither trimmed nor unquoted. The empty text when absent.
[[nodiscard]] std::string cookie(std::string_view header, std::string_view name);

}  // namespace tavrin::server
