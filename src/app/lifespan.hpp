// The server's start-up and shut-down steps, run around serving (http::serve).
// Start-up: the configuration, log and result directories, the detection store, the models
// and the make/model/colour back-end, "Server ready on ...", the health monitor. Shut-down:
// the health monitor, the worker pool, the back-end, "Server shutting down".
//
//   http::Lifespan lifespan = make_lifespan({.enabled = true, .interval = 30, .max_failures = 3});
#pragma once

#include <chrono>

#include "server/http/web_app.hpp"

namespace tavrin::server {

// The health settings fixed when the application is made.
struct HealthSettings {
  bool enabled = true;
  double interval = 30;
  int max_failures = 3;
};

// At shut-down, running recognitions get this long to end before the back-end goes.
inline constexpr std::chrono::seconds kWorkerShutdownWait{10};

// A start-up step that fails throws (the later steps do not run); models that do not load
// are logged and do not stop it.
[[nodiscard]] http::Lifespan make_lifespan(HealthSettings health);

}  // namespace tavrin::server
