// The per-installation API token: the shared secret that a server bound beyond loopback
// asks of its callers. The owning side (server start-up, `server token`) uses
// ensure_api_token; a client on the same machine uses local_api_token, which never creates
// one. Every call reads the environment and the file afresh.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin {

// The configuration directory joined with "api_token".
[[nodiscard]] std::filesystem::path get_api_token_path();

// Returns the stored token when the file holds 32 or more characters (after trimming white
// space at both ends) and `rotate` is false; a token file that others may read is made
// owner-only first (its group and other permission bits removed), and OSError says so when
// that is not possible. Otherwise makes a new one (32 random bytes,
// URL-safe base64 without padding: 43 characters), creates the configuration directory if
// needed and replaces the file atomically with the token and a line end, permission bits
// 600. Throws OSError when the directory or the file cannot be written, ValueError when
// the stored file is not UTF-8 text, RuntimeError when the random source fails.
// Concurrent rotations: only one of the new tokens stays in the file.
[[nodiscard]] std::string ensure_api_token(bool rotate = false);

// TAVRIN_ANPR_API_TOKEN when it holds more than white space (trimmed), else the trimmed
// content of the token file whatever its length, else the empty text when the file is
// missing or unreadable. Throws ValueError when the file is not UTF-8 text.
[[nodiscard]] std::string local_api_token();

}  // namespace tavrin
