/*
 * Adapts the parsed server options to the calls of the lifecycle manager and turns what comes back
 * into an exit status or printed lines. The four commands that act on a server build an options
 * struct, make one call that gets `out` for its own messages, and map the result to 0 or
 * kLifecycleFailedStatus. The status and list commands query first and then print, with their own
 * text when nothing runs.
 */
#include "cli/cmd_server_lifecycle.hpp"

#include "cli/server_status_report.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::cli {
namespace {

int start_status(daemon::StartOutcome outcome) {
  return outcome == daemon::StartOutcome::failed ? kLifecycleFailedStatus : 0;
}

}  // namespace

int server_start(const ServerArgs& args, std::ostream& out) {
  const daemon::StartOptions options{.host = args.host,
                                     .port = args.port,
                                     .daemon = args.daemon,
                                     .threads = args.threads,
                                     .config_path = args.config};
  // A server served in this process takes Ctrl+C over while it serves and stops cleanly.
  return start_status(daemon::start_server(options, out));
}

int server_stop(const ServerArgs& args, std::ostream& out) {
  // An absent target_pid has to stay absent, so it is widened to long long only when it holds a
  // value.
  const daemon::StopOptions options{
      .force = args.force,
      .target_port = args.target_port,
      .target_pid = args.target_pid ? std::optional<long long>(*args.target_pid) : std::nullopt,
      .stop_all = args.stop_all};
  const daemon::StopOutcome outcome = daemon::stop_server(options, out);
  return outcome == daemon::StopOutcome::failed || outcome == daemon::StopOutcome::refused
             ? kLifecycleFailedStatus
             : 0;
}

int server_restart(const ServerArgs& args, std::ostream& out) {
  // Only host, port and threads are passed on: config_path is left empty whatever args.config
  // holds.
  return start_status(daemon::restart_server(
      {.host = args.host, .port = args.port, .threads = args.threads, .config_path = {}}, out));
}

int server_upgrade(const ServerArgs& args, std::ostream& out) {
  const bool upgraded = daemon::upgrade_server(
      {.host = args.host, .port = args.port, .pip_args = args.pip_args}, out);
  return upgraded ? 0 : kLifecycleFailedStatus;
}

void server_status(std::ostream& out) {
  const daemon::ServerStatus status = daemon::get_status();
  if (!status.running) {
    out << "Server is not running\n"
        << "  Installed version: " << daemon::get_installed_version() << "\n"
        << "  Start with: tv-anpr server start --daemon\n";
    return;
  }
  // A running server may come without a known PID, which prints as None.
  out << "Server running (PID: " << (status.pid ? std::to_string(*status.pid) : "None") << ")\n"
      << "  URL: " << status.url << "\n";
  print_server_report(status.url, daemon::get_installed_version(), out);
}

void server_list(std::ostream& out) {
  const std::vector<daemon::RunningServer> servers = daemon::find_all_servers();
  if (servers.empty()) {
    out << "\nNo ANPR servers running.\n";
    return;
  }
  daemon::print_server_table(servers, out);
}

}  // namespace tavrin::cli
