/*
 * Builds one JSON record from the configuration, the shared server state, the environment and the
 * executor, then lets the route decide how much of it the caller sees. health_status gathers the
 * full record regardless of who asks; health cuts it down through public_health for callers who
 * are not signed in. The server state must already hold a configuration, since it is dereferenced
 * without a check.
 */
#include "server/routes/health_route.hpp"

#include <algorithm>
#include <cstdlib>

#include "config/config_dirs.hpp"
#include "core/version.hpp"
#include "server/routes/public_health.hpp"
#include "server/state/executor.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The back-end the loaded detector resolved to run on; null without a detector.
Json backend_active(const PipelineDetector* detector) {
  if (detector == nullptr) return nullptr;
  const auto name = detector->backend_name();
  return name ? Json(*name) : Json(nullptr);
}

// Always gives an object, empty when the section is missing or of another type, because value() on
// anything else would throw.
Json section(const Json& config, const char* name) {
  const auto found = config.find(name);
  return found != config.end() && found->is_object() ? *found : Json::object();
}

}  // namespace

Json health_status(bool detailed) {
  ServerState& s = state();
  // One copy of the configuration serves all three sections, so they describe the same moment.
  const Json config = s.config->get();
  const Json models = section(config, "models");
  const Json server = section(config, "server");
  const Json storage = section(config, "storage");
  const auto config_dir = get_config_dir();
  // Loaded once, so "status", "models_loaded" and "backend_active" speak of the same detector even
  // if it is swapped meanwhile.
  const auto detector = s.detector.load();
  const bool reader_loaded = static_cast<bool>(s.ocr);
  const char* started_by = std::getenv("TAVRIN_ANPR_STARTED_BY");
  // Read once, so "mmc_remaining" agrees with the two figures shown beside it. It stops at 0: 103
  // calls against a limit of 100 give 0, not -3.
  const std::int64_t calls = s.mmc_calls_today.load();
  const std::int64_t limit = s.mmc_daily_limit.load();

  Json status{
      {"server_id", "tavrin-anpr"},
      {"status", detector && reader_loaded ? "ok" : "degraded"},
      {"version", pkg_version()},
      {"sdk_version", kVersion},
      {"models_loaded", detector != nullptr},
      {"uptime", s.uptime()},
      {"host", server.value("host", Json("127.0.0.1"))},
      {"port", server.value("port", Json(8000))},
      {"config_dir", config_dir.string()},
      {"db_path", storage.value("database", Json((config_dir / "server_history.db").string()))},
      {"started_by", started_by != nullptr ? started_by : "unknown"},
      {"detector_version", models.value("detector_version", Json(nullptr))},
      {"ocr_version", models.value("ocr_version", Json(nullptr))},
      {"backend_requested", models.value("backend", Json("cpu"))},
      {"backend_active", backend_active(detector.get())},
      {"region", s.default_region.get()},
      {"requests_served", s.request_count.load()},
      {"errors", s.error_count.load()},
      {"threads", executor().size()},
      {"mmc_available", static_cast<bool>(s.mmc)},
      {"mmc_quota_exhausted", s.mmc_quota_exhausted.load()},
      {"mmc_calls_today", calls},
      {"mmc_daily_limit", limit},
      {"mmc_remaining", std::max<std::int64_t>(0, limit - calls)}};
  // Added after the record is built, which keeps it the last key; without a monitor the key is
  // absent rather than null.
  if (detailed) {
    if (const auto monitor = health_monitor().load()) status["health_check"] = monitor->check();
  }
  return status;
}

http::Response health(http::Request& request) {
  Json status = health_status(request.params.value("detailed", false));
  return http::Response::json(request.signed_in ? std::move(status) : public_health(status));
}

void add_health_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/health", "health", health)
                 .in_group("Health")
                 .with_params({http::query_param("detailed", http::ParamType::kBoolean, false)}));
}

}  // namespace tavrin::server
