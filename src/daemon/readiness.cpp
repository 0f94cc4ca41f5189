/*
 * Repeats a health request until the reply carries a boolean true under "models_loaded", and reads
 * a version from one such request. Given a child, each round first checks that it still runs, and
 * a ready reply counts only if the port's listener is in the child's process tree, so another
 * server answering there is not mistaken for it.
 */
#include "daemon/readiness.hpp"

#include <cmath>
#include <thread>

#include "daemon/health_probe.hpp"
#include "daemon/port_listing.hpp"

namespace tavrin::daemon {
namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::seconds(2);

bool served_by(int port, const ProcessHandle& child) {
  const auto listener = listener_on_port(port);
  return listener && is_same_or_descendant(listener->pid, child.pid());
}

}  // namespace

bool wait_for_health(const std::string& host, int port, std::chrono::seconds limit,
                     ProcessHandle* child, std::ostream& out) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  const std::string address = probe_address(host);
  // The deadline is tested only between rounds, so a round begun just before it still runs its
  // request and pause in full.
  while (std::chrono::steady_clock::now() < deadline) {
    if (child != nullptr && child->exited()) return false;
    if (const auto reply = query_health(address, port, kRequestTimeout)) {
      const auto loaded = reply->find("models_loaded");
      if (loaded != reply->end() && loaded->is_boolean() && loaded->get<bool>() &&
          (child == nullptr || served_by(port, *child))) {
        return true;
      }
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
      out << "    ... models loading (" << std::lround(waited.count()) << "s)\n";
    }
    if (child != nullptr) {
      (void)child->wait_exit(kPollInterval);
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return false;
}

std::string query_version(const std::string& host, int port) {
  const auto reply = query_health(probe_address(host), port, kRequestTimeout);
  if (!reply) return "unknown";
  const auto version = reply->find("version");
  if (version == reply->end()) return "unknown";
  // A version that is not a string is given as its JSON text, so the number 2 becomes "2".
  return version->is_string() ? version->get<std::string>() : version->dump();
}

}  // namespace tavrin::daemon
