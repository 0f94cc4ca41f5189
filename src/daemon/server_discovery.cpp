// Finding this system's servers on this machine and printing them as a table.
#include <fmt/format.h>

#include <cmath>
#include <future>

#include "config/server_config.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {
namespace {

// Keeps each listener beside its own pending reply, so results stay matched and come out in
// listing order whichever probe finishes first.
struct Probe {
  Listener listener;
  std::future<std::optional<nlohmann::json>> reply;
};

// Seconds from the reply; a missing or non-numeric "uptime" counts as 0.0, which the table shows
// as "0s".
double uptime_of(const nlohmann::json& reply) {
  const auto uptime = reply.find("uptime");
  return uptime != reply.end() && uptime->is_number() ? uptime->get<double>() : 0.0;
}

std::string version_of(const nlohmann::json& reply) {
  const auto version = reply.find("version");
  if (version == reply.end()) return "?";
  return version->is_string() ? version->get<std::string>() : version->dump();
}

}  // namespace

std::vector<RunningServer> find_all_servers(const std::optional<std::string>& host) {
  const std::optional<int> our_pid = read_our_pid();
  const int configured_port = configured_server(load_config()).port;

  // Probes run at once, so silent ports cost one time-out in all rather than one each.
  std::vector<Probe> probes;
  // Taken by non-const reference so that the listener can be moved into its probe. Address and
  // port are copied out first, and the lambda captures those copies because it may outlive this
  // iteration.
  for (Listener& listener : list_listening_ports()) {
    const std::string address = host ? *host : probe_address(listener.address);
    const int port = listener.port;
    probes.push_back({std::move(listener), std::async(std::launch::async, [address, port] {
                        return query_health(address, port);
                      })});
  }
  std::vector<RunningServer> servers;
  for (Probe& probe : probes) {
    // Blocks until this probe is done; the later ones keep running meanwhile, so the whole loop
    // waits about as long as the slowest probe.
    const std::optional<nlohmann::json> reply = probe.reply.get();
    // A relay or any other program answering for a server is not one.
    if (!is_anpr_reply(reply) || !is_server_program(probe.listener.pid)) continue;
    const double uptime = uptime_of(*reply);
    // A readable PID file decides alone: with 4000 in it, a server with PID 4100 on the configured
    // port is not ours. Only without such a PID does the port decide.
    const bool ours = our_pid ? probe.listener.pid == *our_pid : probe.listener.port == configured_port;
    servers.push_back({.pid = probe.listener.pid,
                       .port = probe.listener.port,
                       .version = version_of(*reply),
                       .uptime = uptime,
                       .uptime_str = fmt_uptime(uptime),
                       .ours = ours,
                       .address = probe.listener.address});
  }
  return servers;
}

std::string fmt_uptime(double seconds) {
  // Seconds and minutes are rounded, not cut: 100 s is 1.67 minutes and prints "2m". From one hour
  // on, both parts are rounded down.
  if (seconds < 60) return fmt::format("{:.0f}s", seconds);
  if (seconds < 3600) return fmt::format("{:.0f}m", seconds / 60);
  if (seconds < 86400) {
    const auto hours = static_cast<long long>(std::floor(seconds / 3600));
    // The remainder after whole hours, in whole minutes: 7199 s leaves 3599 s, giving "1h 59m".
    const auto minutes = static_cast<long long>(std::floor(std::fmod(seconds, 3600) / 60));
    return minutes == 0 ? fmt::format("{}h", hours) : fmt::format("{}h {}m", hours, minutes);
  }
  const auto days = static_cast<long long>(std::floor(seconds / 86400));
  // Minutes are dropped from one day on: 90000 s leaves 3600 s and prints "1d 1h", while 88200 s
  // prints "1d".
  const auto hours = static_cast<long long>(std::floor(std::fmod(seconds, 86400) / 3600));
  return hours == 0 ? fmt::format("{}d", days) : fmt::format("{}d {}h", days, hours);
}

void print_server_table(const std::vector<RunningServer>& servers, std::ostream& out) {
  // The widths must match those of the row format below, or the columns no longer line up; the
  // "(current)" mark has no heading.
  out << "\n" << fmt::format("  {:<3} {:<8} {:<7} {:<10} {:<10}", "#", "PID", "Port", "Version", "Uptime") << "\n";
  bool any_ours = false;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const RunningServer& server = servers[i];
    any_ours = any_ours || server.ours;
    out << fmt::format("  {:<3} {:<8} {:<7} {:<10} {:<10} {}", i + 1, server.pid, server.port,
                       server.version, server.uptime_str, server.ours ? "* (current)" : "")
        << "\n";
  }
  out << "\n" << servers.size() << " ANPR server(s) running.";
  if (any_ours) out << " * = matches current config.";
  out << "\n";
}

}  // namespace tavrin::daemon
