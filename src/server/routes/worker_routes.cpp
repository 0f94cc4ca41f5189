/*
 * Handlers for the running server itself: the size of the worker pool, its health and its
 * configuration. set_threads is the only one that changes anything, first the pool and then the
 * configuration in memory. get_config sends the configuration through masked_config, which works
 * on a copy and leaves the original as it is.
 */
#include "server/routes/worker_routes.hpp"

#include <array>
#include <string>
#include <string_view>

#include "recognition/name_folding.hpp"
#include "server/http/http_error.hpp"
#include "server/state/add_log.hpp"
#include "server/state/executor.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMask = "***";
// Matched as parts of a name that is already in lower case, so new entries must be in lower case
// too. "API_Token" becomes "api_token", which contains "token".
constexpr std::array<std::string_view, 4> kSecretWords = {"secret", "key", "token", "password"};

bool names_a_secret(const std::string& name) {
  const std::string lower = regions::full_lower_case(name);
  for (const std::string_view word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

http::Response get_threads(http::Request&) {
  return http::Response::json({{"threads", executor().size()}, {"active", executor().queued()}});
}

http::Response set_threads(http::Request& request) {
  const std::int64_t count = request.params.at("count").get<std::int64_t>();
  // Tested while the count is still signed; a negative number cast to std::size_t would turn into
  // a huge one.
  if (count < kMinThreads || count > kMaxThreads) {
    throw http::HttpError(400, "Thread count must be between 1 and 32");
  }
  // The pool goes first: if replacing it throws, the configuration keeps the old count.
  const std::size_t previous = executor().replace(static_cast<std::size_t>(count));
  state().config->update([count](ServerConfig& config) {
    Json& server = config["server"];
    // The count is recorded only in a section that is an object; the pool has its new size either
    // way.
    if (server.is_object()) server["threads"] = count;
  });
  add_log("Thread pool resized: " + std::to_string(previous) + " -> " + std::to_string(count));
  return http::Response::json({{"threads", count}, {"previous", previous}});
}

http::Response health_check(http::Request&) {
  if (const auto monitor = health_monitor().load()) return http::Response::json(monitor->check());
  // Without a monitor, a loaded detector alone counts as healthy, so this answers false while
  // change_models is reloading.
  const bool loaded = static_cast<bool>(state().detector);
  return http::Response::json(
      {{"healthy", loaded}, {"model_loaded", loaded}, {"uptime", state().uptime()}});
}

http::Response get_config(http::Request&) {
  return http::Response::json(masked_config(state().config->get()));
}

// Walks the configuration recursively and hides values by the name they stand under: {"server":
// {"api_token": "x", "port": 8000}} keeps the port and shows "***" for the token.
Json masked_config(const Json& config) {
  if (config.is_array()) {
    Json copy = Json::array();
    // Array items have no name of their own, so only names inside them can cause masking.
    for (const Json& item : config) copy.push_back(masked_config(item));
    return copy;
  }
  if (!config.is_object()) return config;
  Json copy = Json::object();
  for (const auto& [name, value] : config.items()) {
    // A matching name hides its whole value, be it text, a list or an object, without looking
    // inside.
    copy[name] = names_a_secret(name) ? Json(kMask) : masked_config(value);
  }
  return copy;
}

void add_worker_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/threads", "get_threads", get_threads).in_group("System"));
  // "count" is required and has no default, which is why set_threads can read it with at().
  router.add(
      http::Route("PUT", "/api/threads", "set_threads", set_threads)
          .in_group("System")
          .with_params({http::required_query_param("count", http::ParamType::kInteger)}));
  router.add(
      http::Route("GET", "/api/health/check", "health_check", health_check).in_group("Health"));
  router.add(http::Route("GET", "/api/config", "get_config", get_config).in_group("System"));
}

}  // namespace tavrin::server
