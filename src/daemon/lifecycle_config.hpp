// The "server" settings that the lifecycle manager reads from a loaded configuration.
//
//   ServerSettings settings = configured_server(load_config());
#pragma once

#include <string>

#include "config/server_config.hpp"

namespace tavrin::daemon {

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 8000;
  int threads = 4;
};

// host, port and threads of the "server" section; a missing section or key, or a value of
// the wrong kind, keeps the default.
[[nodiscard]] ServerSettings configured_server(const ServerConfig& config);

}  // namespace tavrin::daemon
