/*
 * Ties a PID to a server on a given port while holding it by pidfd, and ends a held process by
 * signal and wait, going from SIGTERM to SIGKILL.
 */
#include "daemon/server_kill.hpp"

#include <signal.h>

#include "daemon/port_listing.hpp"

namespace tavrin::daemon {

std::optional<ProcessHandle> prove_server(int pid, int port) {
  if (!signallable_pid(pid)) return std::nullopt;
  std::optional<ProcessHandle> target = ProcessHandle::open(pid);
  if (!target || !is_server_program(pid)) return std::nullopt;
  const std::optional<Listener> listener = listener_on_port(port);
  // The exit check comes last: a process still alive here has kept its PID throughout, so the
  // lookups by number above concerned this very process.
  if (!listener || listener->pid != pid || target->exited()) return std::nullopt;
  return target;
}

KillResult terminate(ProcessHandle& target, bool force, std::chrono::milliseconds grace) {
  if (auto refused = target.send_signal(force ? SIGKILL : SIGTERM)) {
    // Sending also fails when the process has already ended, which counts as success.
    if (target.exited()) return {.ended = true};
    return {.ended = false, .reason = *refused};
  }
  if (target.wait_exit(grace)) return {.ended = true};
  if (!force) {
    if (auto refused = target.send_signal(SIGKILL); refused && !target.exited()) {
      return {.ended = false, .reason = *refused};
    }
    if (target.wait_exit(grace)) return {.ended = true};
  }
  return {.ended = false, .reason = "still running after SIGKILL"};
}

bool terminate_reporting(ProcessHandle& target, bool force, std::ostream& out) {
  const KillResult result = terminate(target, force);
  if (!result.ended) out << "Failed to stop PID " << target.pid() << " (" << result.reason << ")\n";
  return result.ended;
}

}  // namespace tavrin::daemon
