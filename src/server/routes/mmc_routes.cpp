/*
 * Reports on the make/model/colour back-end and switches it, working on the shared server state. A
 * switch writes the chosen name into the configuration in force, builds the back-end from that
 * configuration, and saves it only if a back-end results. These steps run in that order under the
 * model reload lock, so that no other holder of the lock can come between them.
 */
#include "server/routes/mmc_routes.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "recognition/name_folding.hpp"
#include "server/http/http_error.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/mmc_usage.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUsageHint =
    "Use /api/anpr/mmc endpoints for MMC enrichment, /api/anpr for local-only detection.";
constexpr const char* kLocalModel = "qwen3-vl-2b";
constexpr const char* kQuotaMessage = "MMC daily quota exhausted. Quota resets daily.";

// The requested back-end name: the text form of "backend" ("" when absent), lower-cased.
std::string requested_backend(const Json& body) {
  // Without the key the result is empty text, which set_mmc_backend refuses with 400 like an
  // unknown name.
  const auto found = body.find("backend");
  if (found == body.end()) return "";
  return regions::full_lower_case(value_text(*found));
}

}  // namespace

http::Response mmc_status(http::Request&) {
  ServerState& s = state();
  // Loaded once, so that "available" and the server address describe the same back-end even if a
  // switch happens meanwhile.
  const auto backend = s.mmc.load();
  const std::string name = s.mmc_backend.get();
  Json status{{"available", backend != nullptr}, {"backend", name}, {"usage", kUsageHint}};
  // The local back-end returns early, so no usage query is made and no quota keys appear.
  if (name == "local") {
    status["local_server_url"] = backend ? backend->server_url() : "";
    status["local_model"] = kLocalModel;
    return http::Response::json(std::move(status));
  }
  (void)query_mmc_usage();
  // The counters are read after the usage query so that they include what it updated.
  const std::int64_t calls = s.mmc_calls_today.load();
  const std::int64_t limit = s.mmc_daily_limit.load();
  const bool exhausted = s.mmc_quota_exhausted.load();
  status["quota_exhausted"] = exhausted;
  status["mmc_calls_today"] = calls;
  status["mmc_daily_limit"] = limit;
  // Calls can exceed the limit: 120 calls against a limit of 100 show 0 remaining, not -20.
  status["mmc_remaining"] = std::max<std::int64_t>(limit - calls, 0);
  if (exhausted) status["message"] = kQuotaMessage;
  return http::Response::json(std::move(status));
}

http::Response set_mmc_backend(http::Request& request) {
  const std::string name = requested_backend(request.json_object());
  // Checked before the lock and the configuration are touched, so a bad name changes nothing.
  if (name != "cloud" && name != "local") {
    throw http::HttpError(400, "backend must be 'cloud' or 'local'");
  }
  // One switch at a time, never beside a reload that rebuilds the back-end itself.
  const std::lock_guard reload(state().model_reload_lock);
  // Levels that are missing or not objects are replaced by empty objects before the keys are set;
  // other keys of an existing "mmc" object stay.
  const ServerConfig config = state().config->update([&](ServerConfig& in_force) {
    if (!in_force.is_object()) in_force = Json::object();
    Json& mmc = in_force["mmc"];
    if (!mmc.is_object()) mmc = Json::object();
    mmc["backend"] = name;
    mmc["enabled"] = true;
    return in_force;
  });
  init_mmc(config);
  const bool available = static_cast<bool>(state().mmc);
  // When nothing loaded, the settings file is left alone, although the configuration in force
  // already holds the new choice; the answer then has "success" false.
  if (available) {
    try {
      (void)save_config(config);
    } catch (const std::exception& error) {
      // A failed save does not undo the switch, and the answer still reports success.
      add_log(std::string("Could not save the make/model/colour back-end choice: ") + error.what(),
              "warning");
    }
  }
  return http::Response::json(
      {{"success", available}, {"backend", state().mmc_backend.get()}, {"available", available}});
}

void add_mmc_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/mmc/status", "mmc_status", mmc_status).in_group("MMC"));
  router.add(
      http::Route("PUT", "/api/mmc/backend", "set_mmc_backend", set_mmc_backend)
          .in_group("MMC")
          .described("Switch the MMC backend at runtime between cloud and local. Releases the "
                     "current backend before loading the new one, then remembers the choice.\n\n"
                     "    curl -X PUT http://127.0.0.1:8000/api/mmc/backend "
                     "-H 'Content-Type: application/json' -d '{\"backend\": \"local\"}'"));
}

}  // namespace tavrin::server
