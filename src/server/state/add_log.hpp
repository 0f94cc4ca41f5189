// The server's one logging function: records a LogEntry in the log ring, prints one console
// line "[14:03:07] [+] message" and hands the entry to every live-event client.
//
//   add_log("Server ready", "success");
//   add_log("Health check failed (1/3): model=MISSING", "warning");
#pragma once

#include <string_view>

namespace tavrin::server {

// Levels "info" (icon "i", the default), "success" ("+"), "warning" ("!"), "error" ("x");
// any other level is stored as given and printed with "i". Callable from any thread at any
// time. Never throws and never ends the process: a console that fails (closed, a broken
// pipe) loses the line, and the entry still reaches the ring and the clients.
void add_log(std::string_view message, std::string_view level = "info") noexcept;

// The icon of a level: "i", "+", "!" or "x".
[[nodiscard]] std::string_view level_icon(std::string_view level) noexcept;

}  // namespace tavrin::server
