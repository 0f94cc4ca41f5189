// The server lifecycle manager: starts the tavrin-anpr-server program (in this process or as
// a detached child with a PID file, a log file and a readiness wait), finds the servers
// running on this machine by their listening ports and health replies, reports, stops,
// restarts and upgrades them. Every operation runs in the calling thread, blocks it, and
// prints its lines to the stream it is given.
//
//   StartOutcome started = start_server({.port = 8001, .daemon = true}, std::cout);
//   std::vector<RunningServer> servers = find_all_servers();
//   if (!servers.empty()) print_server_table(servers, std::cout);
//
// Not thread-safe: nothing guards the PID file against a second launcher.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrin::daemon {

// The server of the default configuration.
struct ServerStatus {
  bool running = false;
  std::optional<int> pid{};  // the port's listener when known, else the PID file's process
  std::string host{};        // as configured
  int port = 0;
  std::string url{};  // "http://<host>:<port>", an IPv6 host in brackets
};

// One server found on this machine.
struct RunningServer {
  int pid = 0;
  int port = 0;
  std::string version{};  // "?" when the server did not say
  double uptime = 0;    // seconds
  std::string uptime_str{};
  bool ours = false;    // belongs to the current configuration
  std::string address{};  // the address it listens on, as the listing tool printed it
};

// Whether the configured server runs (its port answers as this system's server and the
// process found for it lives). Deletes a PID file that is unreadable or names a process that
// is gone or is no server program; a live server still loading keeps its file.
[[nodiscard]] ServerStatus get_status();

struct StartOptions {
  std::optional<std::string> host{};  // empty: the configured host
  std::optional<int> port{};          // 0: the configured port
  bool daemon = false;              // detached child instead of serving in this process
  std::optional<int> threads{};       // 0: the configured thread count
  std::optional<std::string> config_path{};  // empty: the default settings file
};

enum class StartOutcome {
  started,          // ready (detached), or the foreground server ran and stopped
  still_loading,    // detached child running, models not loaded within the wait
  already_running,  // the configured server already runs; nothing started
  failed,           // program missing, child died, or the foreground server could not run
};

// Loads the configuration, applies the options, refuses when the configured server runs,
// then serves in this process until SIGINT/SIGTERM or starts the detached child.
// Throws what load_config throws, and OSError when the log folder or file cannot be made.
StartOutcome start_server(const StartOptions& options, std::ostream& out = std::cout);

struct StopOptions {
  bool force = false;                   // SIGKILL at once; with target_pid, also unproven ones
  std::optional<int> target_port{};       // 0: not given
  std::optional<long long> target_pid{};  // 0: not given; negative values are refused
  bool stop_all = false;
};

enum class StopOutcome {
  stopped,      // every chosen process ended
  not_running,  // nothing to stop
  refused,      // the target is not a proven server of this system
  failed,       // a process outlived its stop
};

// Stops the configured server, the server on a port, a process, or every server found.
// Only processes proven to be this system's server listening on the expected port are
// signalled (a process named by target_pid also under `force`); PIDs below 2 and this
// process's own are never signalled.
StopOutcome stop_server(const StopOptions& options, std::ostream& out = std::cout);

struct RestartOptions {
  std::optional<std::string> host{};
  std::optional<int> port{};
  std::optional<int> threads{};
  std::optional<std::string> config_path{};
};

// Stops the configured server (by stop_server's default rules), waits 1 s, starts a detached
// one with the options.
StartOutcome restart_server(const RestartOptions& options, std::ostream& out = std::cout);

struct UpgradeOptions {
  std::optional<std::string> host{};
  std::optional<int> port{};
  std::optional<std::string> pip_args{};  // extra installer arguments, split on white space
};

// Upgrades the installation through the installer program and, when the configured server
// runs, proves the new version on port + 1 before it replaces the running server.
bool upgrade_server(const UpgradeOptions& options, std::ostream& out = std::cout);

// The servers of this system listening on this machine, in the listing tool's order. Each
// listener is probed at its own address (a wildcard through loopback), or at `host` when given.
[[nodiscard]] std::vector<RunningServer> find_all_servers(
    const std::optional<std::string>& host = std::nullopt);

// The fixed-width table of servers with its summary line.
void print_server_table(const std::vector<RunningServer>& servers, std::ostream& out = std::cout);

// "59s", "2m", "1h 1m", "1d 1h".
[[nodiscard]] std::string fmt_uptime(double seconds);

// The version of the installation this program belongs to ("unknown" when it has none).
[[nodiscard]] std::string get_installed_version();

// The "version" of the configured server's health reply; nullopt when it does not run.
[[nodiscard]] std::optional<std::string> get_running_version();

// The configuration directory's "server.pid".
[[nodiscard]] std::filesystem::path get_pid_file();

// The configuration directory's "logs/server.log".
[[nodiscard]] std::filesystem::path get_server_log_file();

}  // namespace tavrin::daemon
