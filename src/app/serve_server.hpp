// Serving the server application for a configuration: the server program and the lifecycle
// manager's foreground start both run the server through this.
//
//   ServerConfig config = load_config(path);
//   config["server"]["port"] = 8001;
//   return serve_server(config);
#pragma once

#include "config/server_config.hpp"

namespace tavrin::server {

// Builds the application (create_app) for `config` and serves it at its server.host and
// server.port until SIGINT or SIGTERM. Returns the exit status: 0 after a normal stop, 1
// when the application could not be built, the port could not be bound or the start-up or
// the shut-down failed (the reason on standard error).
int serve_server(const ServerConfig& config);

}  // namespace tavrin::server
