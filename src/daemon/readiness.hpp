// Waiting for a server's models and asking its version, for the upgrade's trial run and
// its check of the replaced server.
//
//   if (wait_for_health(host, port, std::chrono::seconds(120), &child, out)) ...
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "daemon/process_handle.hpp"

namespace tavrin::daemon {

// Polls GET /api/health every 2 s (5 s time-out each) until it reports its models loaded
// (true) or `limit` passes (false), printing "    ... models loading (<n>s)" while the server
// answers without them. With `child`, only that process (or its descendant) listening on the
// port counts, and its end ends the wait.
bool wait_for_health(const std::string& host, int port, std::chrono::seconds limit,
                     ProcessHandle* child, std::ostream& out);

// The health reply's "version"; "unknown" when absent or on any failure.
[[nodiscard]] std::string query_version(const std::string& host, int port);

}  // namespace tavrin::daemon
