// start_server: the foreground run in this process and the detached start.
#include "daemon/server_start.hpp"

#include <cstdlib>
#include <thread>

#include "app/serve_server.hpp"
#include "config/config_dirs.hpp"
#include "config/server_config.hpp"
#include "core/private_directories.hpp"
#include "daemon/detached_spawn.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "daemon/server_program.hpp"

namespace tavrin::daemon {
namespace {

// Time in which a child that fails at once is noticed, before any progress line is printed.
constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kReadyWait = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::seconds(2);

// Strict reading of a flag: a missing key, the string "true" or the number 1 all count as false.
bool json_true(const nlohmann::json& reply, const char* key) {
  const auto value = reply.find(key);
  return value != reply.end() && value->is_boolean() && value->get<bool>();
}

// " · MMC On" when a make/model/colour back-end is loaded (or, for a reply without that key,
// enabled).
std::string mmc_tag(const nlohmann::json& reply) {
  // The presence of "mmc_available" decides, not its value: if it is false, the tag stays off even
  // when "mmc_enabled" is true.
  const bool on = reply.contains("mmc_available") ? json_true(reply, "mmc_available")
                                                   : json_true(reply, "mmc_enabled");
  return on ? " · MMC On" : "";
}

void print_addresses(const std::string& host, int port, std::ostream& out) {
  const std::string url = server_url(host, port);
  out << "  Dashboard: " << url << "\n";
  out << "  API Docs:  " << url << "/docs\n";
}

StartOutcome start_foreground(const std::string& host, int port, const ServerConfig& config,
                              std::ostream& out) {
  out << kRule << "\n  Tavrin ANPR Server\n" << kRule << "\n";
  print_addresses(host, port, out);
  out << "  Threads:   " << config["server"]["threads"].dump() << "\n";
  out << kRule << "\n  Press Ctrl+C to stop\n\n";
  // Flushed because the next call blocks for as long as the server runs, and the banner could
  // otherwise sit in the buffer until then.
  out.flush();
  // The last argument 0 keeps a value that the environment already holds. It is set before the
  // server starts so that the server can see it.
  setenv("TAVRIN_ANPR_STARTED_BY", "sdk-cli", 0);
  return server::serve_server(config) == 0 ? StartOutcome::started : StartOutcome::failed;
}

// The server program's command line for host:port. The program's own full path goes first:
// it finds its runtime library beside that name.
std::vector<std::string> child_args(const std::filesystem::path& program,
                                    const std::string& host, int port,
                                    const std::optional<std::string>& config_path,
                                    const std::optional<int>& threads) {
  // Host and port are always passed, since the caller may have overridden them and the child does
  // not share this process's configuration object.
  std::vector<std::string> args = {program.string(), "--host", host, "--port",
                                   std::to_string(port)};
  if (config_path && !config_path->empty()) args.insert(args.end(), {"--config", *config_path});
  if (threads && *threads != 0) args.insert(args.end(), {"--threads", std::to_string(*threads)});
  return args;
}

// Starts the detached child with its output appended to the server log.
ProcessHandle spawn_server(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::filesystem::path log_file = get_server_log_file();
  // The folder has to exist before the spawn, which is handed a log file inside it.
  create_private_directories(log_file.parent_path());
  return spawn_detached(program, args, launcher_env(), log_file);
}

// A child that did not come up leaves no PID file behind; a file naming any other process
// (a server started meanwhile) stays.
void forget_child(int child_pid, std::ostream& out, const std::string& opening,
                  const std::filesystem::path& log) {
  // An empty result never equals a PID, so a missing or unreadable file is left alone here.
  if (read_our_pid() == child_pid) remove_pid_file();
  out << opening << "\n  " << log.string() << "\n";
}

// Without a port the URL line is left out, as for a server that is not listening yet.
void print_already_running(int pid, const std::string& host, std::optional<int> port,
                           std::ostream& out) {
  out << "Server already running (PID: " << pid << ")\n";
  if (port) out << "URL: " << server_url(host, *port) << "\n";
}

// What stands in the way of a server on host:port, printed; nullopt when nothing does: the
// configured server, the server the PID file names (on whatever port it serves), a server of
// ours on the port asked for, or another program holding that port.
std::optional<StartOutcome> blocked_start(const ServerSettings& settings, std::ostream& out) {
  // get_status looks at the default configuration, whose port may differ from the one in
  // `settings` when an option or another settings file changes it. The checks further down cover
  // the port asked for.
  if (const ServerStatus status = get_status(); status.running) {
    print_already_running(status.pid.value_or(0), settings.host, settings.port, out);
    return StartOutcome::already_running;
  }
  // Catches what get_status does not report as running: a server still loading its models, or one
  // serving on another port. The program check keeps a PID since reused by something else from
  // blocking the start.
  if (const auto pid = read_our_pid(); pid && is_process_alive(*pid) && is_server_program(*pid)) {
    const auto listener = listener_of_pid(*pid);
    print_already_running(*pid, settings.host,
                          listener ? std::optional<int>(listener->port) : std::nullopt, out);
    return StartOutcome::already_running;
  }
  const auto listener = listener_on_port(settings.port);
  if (!listener) return std::nullopt;
  // With 8001 configured and 8002 asked for, get_status has only looked at 8001; this finds a
  // server already answering on 8002.
  if (is_anpr_server(settings.host, settings.port)) {
    print_already_running(listener->pid, settings.host, settings.port, out);
    return StartOutcome::already_running;
  }
  out << "Error: Port " << settings.port << " is already in use by another program";
  // A listener whose PID is not positive is reported without one.
  if (listener->pid > 0) out << " (PID " << listener->pid << ")";
  out << ". Choose another port with --port.\n";
  return StartOutcome::failed;
}

}  // namespace

// Runs in a fixed order: spawn, PID file, settle time, polling for the models, then a possible
// correction of the PID file. Each path on which the child has died goes through forget_child, so
// the file does not keep naming a dead process.
StartOutcome start_daemon(const std::string& host, int port,
                          const std::optional<std::string>& config_path,
                          const std::optional<int>& threads, std::ostream& out) {
  const ServerProgram found = find_server_program();
  if (!found.program) {
    out << "Error: " << kServerProgramName << " is not installed (looked in "
        << found.looked_in.string() << ").\n";
    return StartOutcome::failed;
  }
  const std::filesystem::path log_file = get_server_log_file();
  ProcessHandle child = spawn_server(*found.program, child_args(*found.program, host, port, config_path, threads));
  // Written before the waits, so that while the models load, a second start finds this child
  // through the PID file and is refused.
  write_pid_file(child.pid());

  if (child.wait_exit(kSettleTime)) {
    forget_child(child.pid(), out, "Error: Server failed to start. Check logs:", log_file);
    return StartOutcome::failed;
  }
  out << "Starting server (PID: " << child.pid() << ")...\n  Loading models" << std::flush;

  const std::string probe_host = probe_address(host);
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  std::optional<nlohmann::json> ready;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked at the start of each round, so a crash while loading is reported as a failure rather
    // than as a time-out after 120 s.
    if (child.exited()) {
      forget_child(child.pid(), out, "\nError: Server process died during startup. Check logs:",
                   log_file);
      return StartOutcome::failed;
    }
    // The reply is kept, not just the fact that it came, because the closing line reads its MMC
    // keys.
    if (auto reply = query_health(probe_host, port); reply && json_true(*reply, "models_loaded")) {
      ready = std::move(reply);
      break;
    }
    out << "." << std::flush;
    (void)child.wait_exit(kPollInterval);  // wakes early when the child dies
  }
  // Running out of time is not a failure: the child is left running and its PID file stays, so
  // that status and stop can still find it.
  if (!ready) {
    out << "\n  Timeout waiting for models (server may still be loading).\n"
        << "  Check: tv-anpr server status\n"
        << "  Logs:  " << log_file.string() << "\n";
    return StartOutcome::still_loading;
  }
  // The PID file names the process that serves the port, when that is the child's own.
  if (const auto listener = listener_on_port(port);
      listener && listener->pid != child.pid() && is_same_or_descendant(listener->pid, child.pid())) {
    write_pid_file(listener->pid);
  }
  out << " done!" << mmc_tag(*ready) << "\n";
  print_addresses(host, port, out);
  out << "  Logs:      " << log_file.string() << "\n";
  return StartOutcome::started;
}

// The caller gets the handle and with it the task of stopping the child, as no PID file records
// it. An empty result means either that the program is not installed or that the child ended
// within the settle time.
std::optional<ProcessHandle> start_daemon_raw(const std::string& host, int port) {
  const ServerProgram found = find_server_program();
  if (!found.program) return std::nullopt;
  ProcessHandle child = spawn_server(*found.program, child_args(*found.program, host, port, std::nullopt, std::nullopt));
  if (child.wait_exit(kSettleTime)) return std::nullopt;
  return child;
}

StartOutcome start_server(const StartOptions& options, std::ostream& out) {
  const bool has_config = options.config_path && !options.config_path->empty();
  ServerConfig config = has_config ? load_config(std::filesystem::path(*options.config_path))
                                   : load_config();
  // Options are written into the configuration before the settings are read from it, so the port
  // check and the foreground server both work with the overridden values. An empty string or 0
  // leaves the configured value.
  if (options.host && !options.host->empty()) config["server"]["host"] = *options.host;
  if (options.port && *options.port != 0) config["server"]["port"] = *options.port;
  if (options.threads && *options.threads != 0) config["server"]["threads"] = *options.threads;
  const ServerSettings settings = configured_server(config);

  // Comes before the choice of mode, so both kinds of start are refused alike and nothing has been
  // spawned or written by then.
  if (const auto blocked = blocked_start(settings, out)) return *blocked;
  if (options.daemon) {
    std::optional<int> threads;
    if (options.threads && *options.threads != 0) threads = options.threads;
    // The detached child loads the settings file itself; the overrides reach it only as
    // command-line arguments.
    return start_daemon(settings.host, settings.port, options.config_path, threads, out);
  }
  return start_foreground(settings.host, settings.port, config, out);
}

}  // namespace tavrin::daemon
