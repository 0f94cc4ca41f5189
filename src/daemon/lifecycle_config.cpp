/*
 * Picks the server settings out of the configuration, starting from the defaults and replacing
 * each value on its own, so one unusable key does not affect the others.
 */
#include "daemon/lifecycle_config.hpp"

#include "config/config_dirs.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {

ServerSettings configured_server(const ServerConfig& config) {
  ServerSettings settings;
  const auto section = config.find("server");
  if (section == config.end() || !section->is_object()) return settings;
  if (const auto host = section->find("host"); host != section->end() && host->is_string()) {
    settings.host = host->get<std::string>();
  }
  // Only a JSON integer counts: "8000" in quotes or 8000.0 keeps the default port. The value's
  // range is not checked here.
  if (const auto port = section->find("port"); port != section->end() && port->is_number_integer()) {
    settings.port = port->get<int>();
  }
  if (const auto threads = section->find("threads");
      threads != section->end() && threads->is_number_integer()) {
    settings.threads = threads->get<int>();
  }
  return settings;
}

std::filesystem::path get_server_log_file() { return get_config_dir() / "logs" / "server.log"; }

}  // namespace tavrin::daemon
