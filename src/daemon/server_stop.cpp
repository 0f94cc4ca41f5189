// stop_server: stopping the configured server, the server on a port, a process, or every
// server found.
#include "config/server_config.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/server_kill.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {
namespace {

// Whether the listener answers as this system's server and runs its program.
bool serves_anpr(const Listener& listener) {
  // The checks run left to right and stop at the first that fails, so the listener is only asked
  // over its address once its PID and program have passed.
  return signallable_pid(listener.pid) && is_server_program(listener.pid) &&
         is_anpr_server(listener.address, listener.port);
}

// Stops the proven server `pid` on `port`; prints a line of its own only when it refuses or
// the process outlives the stop.
StopOutcome kill_server(int pid, int port, bool force, std::ostream& out) {
  // Callers have checked the listener already, but the process may have exited or given up the
  // port since then. The proof is therefore repeated here, and the stop goes through the handle it
  // returns rather than the bare number.
  std::optional<ProcessHandle> target = prove_server(pid, port);
  if (!target) {
    out << "PID " << pid << " no longer serves port " << port << " — not signalled.\n";
    return StopOutcome::refused;
  }
  return terminate_reporting(*target, force, out) ? StopOutcome::stopped : StopOutcome::failed;
}

// Used after a stop by port or PID, where the stopped process need not be the one on file. A file
// naming another process stays, and so does one from which no PID can be read, since an empty
// optional equals no int.
void forget_pid_file_of(int pid) {
  if (read_our_pid() == pid) remove_pid_file();
}

// One server that refuses or fails does not end the round; the rest are still tried. The result is
// `stopped` only when every server found was stopped.
StopOutcome stop_all_servers(bool force, std::ostream& out) {
  const std::vector<RunningServer> servers = find_all_servers();
  if (servers.empty()) {
    out << "No ANPR servers running.\n";
    return StopOutcome::not_running;
  }
  out << "Stopping " << servers.size() << " server(s)...\n";
  std::size_t stopped = 0;
  // Keeps the gravest outcome: `refused` replaces `stopped`, `failed` replaces both, and nothing
  // replaces `failed`. Outcomes of stopped, failed, refused give `failed` and the line "1 of 3
  // server(s) stopped."
  StopOutcome worst = StopOutcome::stopped;
  for (const RunningServer& server : servers) {
    const StopOutcome outcome = kill_server(server.pid, server.port, force, out);
    if (outcome == StopOutcome::stopped) {
      ++stopped;
      out << "  Stopped PID " << server.pid << " (port " << server.port << ")\n";
    } else if (worst != StopOutcome::failed) {
      worst = outcome;
    }
  }
  remove_pid_file();
  if (stopped == servers.size()) {
    out << "All " << servers.size() << " server(s) stopped.\n";
  } else {
    out << stopped << " of " << servers.size() << " server(s) stopped.\n";
  }
  return worst;
}

StopOutcome stop_by_port(int port, bool force, std::ostream& out) {
  const std::optional<Listener> listener = listener_on_port(port);
  if (!listener) {
    out << "No server found on port " << port << ".\n";
    return StopOutcome::not_running;
  }
  if (!serves_anpr(*listener)) {
    out << "No ANPR server found on port " << port << ".\n"
        << "(Port " << port << " is in use by another application — refusing to kill PID "
        << listener->pid << ")\n";
    return StopOutcome::refused;
  }
  const StopOutcome outcome = kill_server(listener->pid, port, force, out);
  // After a refusal or a failed stop the PID file is left as it was.
  if (outcome != StopOutcome::stopped) return outcome;
  forget_pid_file_of(listener->pid);
  out << "Server stopped (PID: " << listener->pid << ", port " << port << ")\n";
  return outcome;
}

// Unlike the other ways to stop, this one does not go through `kill_server`: with `force` it may
// end a process that is no ANPR server, which could never pass that proof.
StopOutcome stop_by_pid(long long requested, bool force, std::ostream& out) {
  // Checked at full width, before the cast: with a 32-bit int, 4294967297 would turn into 1 and
  // name a different process.
  if (!signallable_pid(requested)) {
    out << "Refusing to signal PID " << requested << ": it does not name one server process.\n";
    return StopOutcome::refused;
  }
  const int pid = static_cast<int>(requested);
  // The handle is opened before the checks below, and the same handle is stopped at the end, so
  // the process that was examined and the one that is stopped do not come from two separate
  // lookups.
  std::optional<ProcessHandle> target = ProcessHandle::open(pid);
  if (!target || !is_process_alive(pid)) {
    out << "No process found with PID " << pid << ".\n";
    return StopOutcome::not_running;
  }
  // A process without a listener counts as no ANPR server. With `force` it is still stopped, and
  // the closing message then leaves out the port.
  const std::optional<Listener> listener = listener_of_pid(pid);
  if (!listener || !serves_anpr(*listener)) {
    // `force` has two effects here: it overrides this identity check, and it is passed on to
    // `terminate_reporting`.
    if (!force) {
      out << "PID " << pid << " is not an ANPR server — refusing to kill.\n"
          << "(Use --force to override, but double-check the PID first:\n"
          << "   ps -p " << pid << " -o pid,user,command )\n";
      return StopOutcome::refused;
    }
    out << "⚠️  PID " << pid << " is not a known ANPR server, killing anyway (--force).\n";
  }
  if (!terminate_reporting(*target, force, out)) return StopOutcome::failed;
  forget_pid_file_of(pid);
  out << "Server stopped (PID: " << pid;
  if (listener) out << ", port " << listener->port;
  out << ")\n";
  return StopOutcome::stopped;
}

// Several servers found: the one of the current configuration, if one is marked.
StopOutcome stop_marked_server(const std::vector<RunningServer>& servers, bool force,
                               std::ostream& out) {
  // The table comes first so that, when no server is marked, the user already sees what to pass to
  // --port or --pid.
  print_server_table(servers, out);
  out << "\n";
  // Acts on the first marked server only, as every path past the `continue` returns. Unmarked
  // servers are never signalled.
  for (const RunningServer& server : servers) {
    if (!server.ours) continue;
    out << "Stopping current config server (PID " << server.pid << ", port " << server.port
        << ")...\n";
    const StopOutcome outcome = kill_server(server.pid, server.port, force, out);
    if (outcome != StopOutcome::stopped) return outcome;
    remove_pid_file();
    out << "Server stopped (PID: " << server.pid << ")\n"
        << "\nTip: use --all to stop all, or --port/--pid to target a specific one.\n";
    return outcome;
  }
  out << "None marked as current config. Use --port, --pid, or --all.\n";
  return StopOutcome::refused;
}

// The PID file's server; nullopt when the file names none (it is then removed).
std::optional<StopOutcome> stop_pid_file_server(bool force, std::ostream& out) {
  const std::optional<int> pid = read_our_pid();
  // A dead PID skips to the removal below without a message; a live process that fails the server
  // check is reported as stale first. Neither is signalled.
  if (pid && is_process_alive(*pid)) {
    const std::optional<Listener> listener = listener_of_pid(*pid);
    if (listener && serves_anpr(*listener)) {
      const StopOutcome outcome = kill_server(*pid, listener->port, force, out);
      if (outcome == StopOutcome::failed) return outcome;  // still running: the file stays
      // Reached after `stopped` and after `refused`: in the second case the process no longer
      // proved to be the server on its port, so the file is out of date as well.
      remove_pid_file();
      if (outcome != StopOutcome::stopped) return outcome;
      out << "Server stopped (PID: " << *pid << ", port " << listener->port << ")\n";
      return outcome;
    }
    out << "Stale pid-file (PID " << *pid << " is not an ANPR server) — clearing it.\n";
  }
  remove_pid_file();
  // Tells `stop_server` that nothing was decided here, so it goes on to the configured port.
  return std::nullopt;
}

// The last resort, for a server that no usable PID file names. It has no PID file to clear,
// because `stop_pid_file_server` removes it before handing over.
StopOutcome stop_configured_port(bool force, std::ostream& out) {
  const int port = configured_server(load_config()).port;
  const std::optional<Listener> listener = listener_on_port(port);
  if (!listener) {
    out << "Server is not running\n";
    return StopOutcome::not_running;
  }
  if (!serves_anpr(*listener)) {
    out << "Port " << port << " is in use by another application (PID " << listener->pid << ").\n"
        << "Refusing to kill a non-ANPR process.\n"
        << "(If you're sure, use: tv-anpr server stop --pid " << listener->pid << " --force)\n";
    return StopOutcome::refused;
  }
  const StopOutcome outcome = kill_server(listener->pid, port, force, out);
  if (outcome == StopOutcome::stopped) {
    out << "Server stopped (PID: " << listener->pid << ", found on port " << port << ")\n";
  }
  return outcome;
}

}  // namespace

// The first rule that applies decides: all servers, then a port, then a PID. Without a target,
// several running servers lead to the marked one; otherwise the PID file is tried before the
// configured port.
StopOutcome stop_server(const StopOptions& options, std::ostream& out) {
  if (options.stop_all) return stop_all_servers(options.force, out);
  // Zero counts as not given, for the port as for the PID: port 0 with PID 4711 goes on to stop
  // PID 4711.
  if (options.target_port && *options.target_port != 0) {
    return stop_by_port(*options.target_port, options.force, out);
  }
  if (options.target_pid && *options.target_pid != 0) {
    return stop_by_pid(*options.target_pid, options.force, out);
  }
  // Needs at least two servers. A single one found here is not used directly, but looked for again
  // through the PID file and the configured port.
  if (const std::vector<RunningServer> servers = find_all_servers(); servers.size() > 1) {
    return stop_marked_server(servers, options.force, out);
  }
  if (auto outcome = stop_pid_file_server(options.force, out)) return *outcome;
  return stop_configured_port(options.force, out);
}

}  // namespace tavrin::daemon
