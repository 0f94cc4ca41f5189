// The operational routes: the worker pool's size (read and resize at run time), the health
// check, and the configuration in force with its secrets masked.
//
//   add_worker_routes(router);   // /api/threads (GET, PUT), /api/health/check, /api/config
#pragma once

#include <nlohmann/json.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// The bounds of PUT /api/threads?count=N.
inline constexpr std::int64_t kMinThreads = 1;
inline constexpr std::int64_t kMaxThreads = 32;

// {"threads": the pool's size, "active": jobs waiting in its queue (not those running)}.
[[nodiscard]] http::Response get_threads(http::Request& request);

// Puts a pool of `count` workers in place (new jobs go to it at once), then waits for the
// old pool's jobs, records server.threads and answers {"threads", "previous"}. 400 outside
// 1..32.
[[nodiscard]] http::Response set_threads(http::Request& request);

// The health monitor's report, or without a monitor {"healthy", "model_loaded", "uptime"}.
[[nodiscard]] http::Response health_check(http::Request& request);

// The configuration in force, secrets masked (see masked_config).
[[nodiscard]] http::Response get_config(http::Request& request);

// A copy of `config` in which every member, at any depth, whose lower-cased name holds
// "secret", "key", "token" or "password" has the value "***".
[[nodiscard]] nlohmann::ordered_json masked_config(const nlohmann::ordered_json& config);

// Routes 38-41 of the table.
void add_worker_routes(http::Router& router);

}  // namespace tavrin::server
