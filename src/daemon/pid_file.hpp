// The PID file "server.pid" of the configuration directory: the detached server's process
// identifier as decimal digits. A PID read from anywhere is a whole number above 0.
//
//   if (std::optional<int> pid = read_our_pid()) { ... }
#pragma once

#include <optional>
#include <string_view>

namespace tavrin::daemon {

// The number in `text` with surrounding white space removed, when it is a whole number
// above 0 that fits an int; nullopt for "", "abc", "0", "-1", "12x".
[[nodiscard]] std::optional<int> parse_pid(std::string_view text);

// The PID file's number; nullopt when there is no file or it holds no valid PID.
[[nodiscard]] std::optional<int> read_our_pid();

// Whether a PID file exists (valid or not).
[[nodiscard]] bool pid_file_exists();

// Replaces the PID file's content with `pid` (a temporary file renamed over it), creating
// the configuration directory when missing. Throws OSError.
void write_pid_file(int pid);

// Deletes the PID file; a missing file is fine. Throws OSError for other failures.
void remove_pid_file();

}  // namespace tavrin::daemon
