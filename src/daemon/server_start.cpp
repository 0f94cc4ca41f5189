// start_server: the foreground run in this process and the detached start.
#include "daemon/server_start.hpp"

#include <cstdlib>
#include <thread>

#include "config/config_dirs.hpp"
#include "config/server_config.hpp"
#include "core/private_directories.hpp"
#include "daemon/detached_spawn.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/server_program.hpp"
#include "server/serve_server.hpp"

namespace tavrin::daemon {
namespace {

constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kReadyWait = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::seconds(2);

bool json_true(const nlohmann::json& reply, const char* key) {
  const auto value = reply.find(key);
  return value != reply.end() && value->is_boolean() && value->get<bool>();
}

// " · MMC On" when a make/model/colour back-end is loaded (or, for a reply without that key,
// enabled).
std::string mmc_tag(const nlohmann::json& reply) {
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
  out.flush();
  setenv("TAVRIN_ANPR_STARTED_BY", "sdk-cli", 0);
  return server::serve_server(config) == 0 ? StartOutcome::started : StartOutcome::failed;
}

// The server program's command line for host:port. The program's own full path goes first:
// it finds its runtime library beside that name.
std::vector<std::string> child_args(const std::filesystem::path& program,
                                    const std::string& host, int port,
                                    const std::optional<std::string>& config_path,
                                    const std::optional<int>& threads) {
  std::vector<std::string> args = {program.string(), "--host", host, "--port",
                                   std::to_string(port)};
  if (config_path && !config_path->empty()) args.insert(args.end(), {"--config", *config_path});
  if (threads && *threads != 0) args.insert(args.end(), {"--threads", std::to_string(*threads)});
  return args;
}

// Starts the detached child with its output appended to the server log.
ProcessHandle spawn_server(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::filesystem::path log_file = get_server_log_file();
  create_private_directories(log_file.parent_path());
  return spawn_detached(program, args, launcher_env(), log_file);
}

void forget_child(std::ostream& out, const std::string& opening, const std::filesystem::path& log) {
  remove_pid_file();
  out << opening << "\n  " << log.string() << "\n";
}

}  // namespace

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
  write_pid_file(child.pid());

  if (child.wait_exit(kSettleTime)) {
    forget_child(out, "Error: Server failed to start. Check logs:", log_file);
    return StartOutcome::failed;
  }
  out << "Starting server (PID: " << child.pid() << ")...\n  Loading models" << std::flush;

  const std::string probe_host = probe_address(host);
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  std::optional<nlohmann::json> ready;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.exited()) {
      forget_child(out, "\nError: Server process died during startup. Check logs:", log_file);
      return StartOutcome::failed;
    }
    if (auto reply = query_health(probe_host, port); reply && json_true(*reply, "models_loaded")) {
      ready = std::move(reply);
      break;
    }
    out << "." << std::flush;
    (void)child.wait_exit(kPollInterval);  // wakes early when the child dies
  }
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
  if (options.host && !options.host->empty()) config["server"]["host"] = *options.host;
  if (options.port && *options.port != 0) config["server"]["port"] = *options.port;
  if (options.threads && *options.threads != 0) config["server"]["threads"] = *options.threads;
  const ServerSettings settings = configured_server(config);

  const ServerStatus status = get_status();
  if (status.running) {
    out << "Server already running (PID: " << status.pid.value_or(0) << ")\n"
        << "URL: " << server_url(settings.host, settings.port) << "\n";
    return StartOutcome::already_running;
  }
  if (options.daemon) {
    std::optional<int> threads;
    if (options.threads && *options.threads != 0) threads = options.threads;
    return start_daemon(settings.host, settings.port, options.config_path, threads, out);
  }
  return start_foreground(settings.host, settings.port, config, out);
}

}  // namespace tavrin::daemon
