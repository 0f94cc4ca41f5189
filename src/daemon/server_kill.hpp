// Stopping a server process: only one proven to be this system's server still listening on
// its port is signalled, through a pidfd opened before the proof, so a PID reused meanwhile
// is never hit.
//
//   if (auto target = prove_server(pid, port)) KillResult done = terminate(*target, false);
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "daemon/process_handle.hpp"

namespace tavrin::daemon {

// The process, held by a pidfd, when it may be signalled at all, runs the server program and
// is the listener of `port`; nullopt otherwise.
[[nodiscard]] std::optional<ProcessHandle> prove_server(int pid, int port);

struct KillResult {
  bool ended = false;
  std::string reason{};  // why not, when it did not end
};

// SIGTERM (SIGKILL when `force`), up to `grace` for the process to end, then SIGKILL and a
// last wait of the same length.
KillResult terminate(ProcessHandle& target, bool force,
                     std::chrono::milliseconds grace = std::chrono::seconds(5));

// terminate, printing "Failed to stop PID <n> (<reason>)" when the process outlived it.
bool terminate_reporting(ProcessHandle& target, bool force, std::ostream& out);

}  // namespace tavrin::daemon
