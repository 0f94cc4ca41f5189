// The detached starts shared by start_server and the upgrade.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "daemon/process_handle.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {

// Starts the server program as a detached child serving host:port, writes the PID file and
// waits up to 120 s for its models, printing the progress line. `threads` and `config_path`
// go on the child's command line when given.
StartOutcome start_daemon(const std::string& host, int port,
                          const std::optional<std::string>& config_path,
                          const std::optional<int>& threads, std::ostream& out);

// Starts the server program detached on host:port with no PID file and no output; the child
// when it still runs 2 s later.
[[nodiscard]] std::optional<ProcessHandle> start_daemon_raw(const std::string& host, int port);

// The line of sixty "=".
inline const std::string kRule(60, '=');

}  // namespace tavrin::daemon
