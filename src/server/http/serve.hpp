// Runs a web application as a server: binds host:port, runs the start-up steps (connections
// wait meanwhile), serves until SIGINT or SIGTERM, then runs the shut-down steps. The server
// program and the lifecycle manager's foreground start both serve through it.
//
//   return tavrin::http::serve(*app, "127.0.0.1", 8000);
#pragma once

#include <string>

#include "server/http/web_app.hpp"

namespace tavrin::http {

// Returns 0 after a normal stop. A port that cannot be bound, or a start-up step that
// fails, prints its message on standard error and returns 1 without running the shut-down;
// a failing shut-down step prints its message and returns 1.
int serve(const WebApp& app, const std::string& host, int port, const ServerLimits& limits = {});

}  // namespace tavrin::http
