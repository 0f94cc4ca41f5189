// The installed version and the running server's version.
#include "daemon/health_probe.hpp"
#include "daemon/install/installation.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {

std::string get_installed_version() {
  const auto root = installation_root();
  if (!root) return package_version();  // a build tree or a plain prefix: this program's own
  return read_version_file(*root / "current");
}

std::optional<std::string> get_running_version() {
  const ServerStatus status = get_status();
  if (!status.running) return std::nullopt;
  const auto reply = query_health(probe_address(status.host), status.port,
                                  std::chrono::seconds(5));
  if (!reply) return std::nullopt;
  const auto version = reply->find("version");
  if (version == reply->end()) return "unknown";
  return version->is_string() ? version->get<std::string>() : version->dump();
}

}  // namespace tavrin::daemon
