/*
 * Turns a configuration into a web application that is ready to be served. create_app puts the
 * configuration in the shared state, checks the server and health sections through the small
 * helpers, then sizes the pools and assembles middleware, gate and routes. The order matters: the
 * token must be in the shared state before the guard is built from it. One list of origins feeds
 * both the cross-origin middleware and the guard. The health settings are only handed to the
 * lifespan here, which uses them once serving starts.
 */
#include "app/app_factory.hpp"

#include <httplib.h>

#include "app/lifespan.hpp"
#include "app/mcp_mount.hpp"
#include "config/api_token.hpp"
#include "core/errors.hpp"
#include "server/guard/access_guard.hpp"
#include "server/guard/access_rules.hpp"
#include "server/http/cors.hpp"
#include "server/http/pretty_json.hpp"
#include "server/pipeline/models_schema.hpp"
#include "server/routes/api_description.hpp"
#include "server/routes/dashboard_template.hpp"
#include "server/routes/route_table.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/executor.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kTitle = "Tavrin ANPR Server";
constexpr const char* kDescription =
    "License Plate Detection and Recognition API with REST, MCP, and Web Dashboard interfaces.";

// An absent key means 4 threads, but an explicit null, 2.5 or true is a TypeError. The value is
// compared as a signed number before the conversion, so -1 is refused instead of wrapping to a
// huge unsigned count.
std::size_t worker_threads(const Json& server) {
  const Json threads = server.value("threads", Json(4));
  if (!threads.is_number_integer()) throw TypeError("server.threads must be an integer");
  if (threads.get<std::int64_t>() < 1) throw ValueError("max_workers must be greater than 0");
  return threads.get<std::size_t>();
}

// Defaults apply to absent keys only. The interval may be whole or fractional, while max_failures
// is cut to an int, so 2.7 counts as 2. Text such as "30" in either makes the JSON library throw,
// which ends create_app before anything is served.
HealthSettings health_settings(const Json& config) {
  const Json health = config.value("health", Json::object());
  if (!health.is_object()) throw TypeError("the health section must be a mapping");
  HealthSettings settings;
  settings.enabled = is_set(health.value("enabled", Json(true)));
  settings.interval = health.value("interval", Json(30)).get<double>();
  settings.max_failures = health.value("max_failures", Json(3)).get<int>();
  return settings;
}

// server.cors_origins in order; absent, null or empty: none.
std::vector<std::string> allowed_origins(const Json& server) {
  const Json origins = server.value("cors_origins", Json(nullptr));
  std::vector<std::string> list;
  if (origins.is_null()) return list;
  // A single origin written as plain text is refused too; it has to be a list of one.
  if (!origins.is_array()) throw TypeError("server.cors_origins must be a list");
  for (const auto& origin : origins) list.push_back(value_text(origin));
  return list;
}

// The gate has three answers: nullopt means the request was refused and deny has already filled
// the response; true or false lets it continue and says whether the caller is signed in. The
// lambda owns a share of the guard, so copies of the gate use the same one.
http::Gate guard_gate(std::shared_ptr<const AccessGuard> guard) {
  return [guard](const httplib::Request& request, httplib::Response& response) -> std::optional<bool> {
    const AccessVerdict verdict = guard->evaluate(request);
    if (verdict.outcome == AccessVerdict::Outcome::kRefused) {
      deny(request, response, verdict.status, verdict.detail);
      return std::nullopt;
    }
    return verdict.signed_in;
  };
}

}  // namespace

std::unique_ptr<http::WebApp> create_app(std::optional<ServerConfig> config) {
  if (!config) config = load_config();
  state().config->set(*config);
  const auto found = config->find("server");
  if (found == config->end()) throw KeyError("'server'");
  // A reference into `config`, not a copy: `config` must not be reassigned or restructured while
  // `server` is still read further down.
  const Json& server = *found;
  const std::size_t workers = worker_threads(server);
  // The same count sizes the worker pool and the runtime pool, so a change to one belongs in both.
  executor().replace(workers);
  size_runtime_pool_for(workers);
  const HealthSettings health = health_settings(*config);

  auto app = std::make_unique<http::WebApp>(http::AppInfo{kTitle, kDescription, pkg_version()},
                                            make_lifespan(health));
  add_response_schemas(*app);

  const std::vector<std::string> origins = allowed_origins(server);
  app->add_middleware([cors = http::CorsMiddleware({origins,
                                                    {"GET", "POST", "PUT", "DELETE", "OPTIONS"},
                                                    {"*"},
                                                    {"Mcp-Session-Id"}})](
                          http::Request& request, const http::Handler& next) {
    return cors.dispatch(request, next);
  });
  app->add_middleware(http::PrettyJSONMiddleware::dispatch);

  const std::string bind_host = value_text(server.value("host", Json("127.0.0.1")));
  state().api_token.set(ensure_api_token());
  // The guard gets the bind host, the token stored just above and the same origins as the
  // cross-origin middleware.
  app->set_gate(guard_gate(std::make_shared<const AccessGuard>(bind_host, state().api_token.get(), origins)));
  // Binding to a host that is not loopback does not stop the build; it only leaves this warning in
  // the log.
  if (!is_loopback_host(bind_host)) {
    add_log("Bound beyond this machine: requests need the API token (tv-anpr server token)", "warning");
  }

  // The lambda is needed because mount_mcp has two further parameters, and default arguments are
  // not carried along when a function is passed as a callback.
  add_routes(*app, [](http::WebApp& routes) { mount_mcp(routes); });
  describe_api(*app);
  app->set_docs_assets(server_share_dir() / "web");
  return app;
}

}  // namespace tavrin::server
