/*
 * These handlers read or swap the shared detector, reader, default region and configuration held
 * in state(). The GET handlers take no lock, while set_region and change_models hold
 * model_reload_lock from their first look at that state until they return, so neither works on a
 * reader the other is replacing. change_models writes the new names into the configuration first,
 * because reload_models loads whatever the configuration says. Going back after a failure is
 * therefore the same two steps with the old names.
 */
#include "server/routes/region_routes.hpp"

#include <exception>
#include <mutex>
#include <string>

#include "core/errors.hpp"
#include "recognition/region_mapping.hpp"
#include "server/http/http_error.hpp"
#include "server/state/active_region.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// Built once, on the first call, and shared by reference afterwards. A braced list of plain
// strings becomes a JSON array; nested name and value pairs would become an object instead.
const Json& internal_groups() {
  static const Json groups = {"univ",    "euplus", "eu", "exussr", "asia", "africa",
                              "oceania", "na",     "korea", "china", "japan"};
  return groups;
}

Json model_regions() {
  // The local handle keeps this reader alive for the whole call, even if a reload empties the
  // shared one meanwhile.
  const auto reader = state().ocr.load();
  if (!reader) return Json::array();
  try {
    return reader->available_regions();
  } catch (const std::exception&) {
    // A reader that cannot list its regions costs only this list; the other two members of the
    // answer still go out.
    return Json::array();
  }
}

Json country_codes() {
  Json codes = Json::object();
  // The ordered object keeps the order in which the mapping is walked.
  for (const auto& [alias, code] : REGION_MAPPING) codes[std::string(alias)] = std::string(code);
  return codes;
}

// An absent key and an explicit null both come out as null, so callers need one is_set test for
// either. `body` must be an object: value() throws on any other JSON type.
Json body_value(const Json& body, const char* key) { return body.value(key, Json(nullptr)); }

// Sets `value` in place of models.<key> when it is set (a present, non-empty value).
void store_name(ServerConfig& config, const char* key, const Json& value) {
  if (is_set(value)) config.at("models")[key] = value;
}

// Reloads the models from the configuration in force, the in-progress flag set meanwhile.
// The caller holds state().model_reload_lock.
bool reload_models() {
  // The destructor clears the flag on every way out, including an exception from init_models.
  struct InProgress {
    InProgress() { state().model_reload_in_progress = true; }
    ~InProgress() { state().model_reload_in_progress = false; }
  } in_progress;
  // Both handles are emptied before loading, so from here until new ones are stored a request
  // finds no models. A request that already took a handle keeps its model until it lets go.
  state().detector.store(nullptr);
  state().ocr.store(nullptr);
  // Failure has two forms, false and an exception, and change_models has to handle both.
  return init_models(state().config->get());
}

}  // namespace

http::Response regions(http::Request&) {
  return http::Response::json({{"internal_groups", internal_groups()},
                               {"model_regions", model_regions()},
                               {"country_codes", country_codes()}});
}

http::Response get_region(http::Request&) {
  const std::string default_region = state().default_region.get();
  const std::string active = active_region();
  // With no active region the default stands in: default "korea" and active "" answer "korea"
  // twice.
  return http::Response::json(
      {{"default_region", default_region}, {"active_region", active.empty() ? default_region : active}});
}

http::Response set_region(http::Request& request) {
  const Json requested = body_value(request.json_object(), "region");
  // Checked before the lock is taken, so a request without a region is refused at once, even
  // during a long reload.
  if (!is_set(requested)) throw http::HttpError(400, "Missing 'region' field");
  const std::string region = value_text(requested);
  // A reload replaces the reader and the default region together: never in between.
  const std::lock_guard reload(state().model_reload_lock);
  const auto reader = state().ocr.load();
  if (!reader) throw http::HttpError(503, "OCR model not loaded.");
  const std::string previous = state().default_region.get();
  std::shared_ptr<const ServerReader> switched;
  try {
    // The result is kept in a local variable, so when the reader refuses the name by throwing, the
    // shared reader and the default region are still the old ones.
    switched = reader->for_region(region);
  } catch (const std::exception& error) {
    throw http::HttpError(400, "Failed to set region '" + region + "': " + error.what());
  }
  // The name the reader reports becomes the default; the requested text is used only when it
  // reports none.
  std::string current = switched->current_region();
  if (current.empty()) current = region;
  state().ocr.store(switched);
  state().default_region.set(current);
  add_log("Default region changed: " + previous + " -> " + current, "success");
  return http::Response::json(
      {{"success", true}, {"previous_region", previous}, {"current_region", current}});
}

http::Response change_models(http::Request& request) {
  const Json body = request.json_object();
  const Json detector = body_value(body, "detector_model");
  const Json reader = body_value(body, "ocr_model");
  // One name is enough: {"ocr_model": "fp32"} alone leaves the detector's name as it was, though
  // both models are loaded again.
  if (!is_set(detector) && !is_set(reader)) {
    throw http::HttpError(400, "Provide 'detector_model' and/or 'ocr_model'");
  }
  // Held until the handler returns, so the way back after a failure is covered by the same lock.
  const std::unique_lock reload(state().model_reload_lock);
  const ServerConfig before = state().config->get();
  // The old names are read before anything is written; at() throws on a missing one while the
  // configuration is still untouched.
  const Json old_detector = before.at("models").at("detector_model");
  const Json old_reader = before.at("models").at("ocr_model");
  // The lambda returns by value, so `models` is a copy of the section as just written, including
  // the name that was not sent.
  const Json models = state().config->update([&](ServerConfig& config) {
    store_name(config, "detector_model", detector);
    store_name(config, "ocr_model", reader);
    return config.at("models");
  });
  add_log("Reloading models: det=" + value_text(models.at("detector_model")) +
          ", ocr=" + value_text(models.at("ocr_model")) + "...");
  // Restores the names only. The handles were emptied by the failed attempt, so a call must be
  // followed by reload_models().
  const auto revert = [&] {
    state().config->update([&](ServerConfig& config) {
      config.at("models")["detector_model"] = old_detector;
      config.at("models")["ocr_model"] = old_reader;
    });
  };
  bool loaded = false;
  try {
    loaded = reload_models();
  } catch (const std::exception& error) {
    revert();
    try {
      (void)reload_models();
    } catch (const std::exception&) {  // the first error is the one reported
    }
    throw http::HttpError(500, std::string("Model reload error: ") + error.what());
  }
  if (!loaded) {
    revert();
    (void)reload_models();
    throw http::HttpError(500, "Model reload failed -- reverted to previous models");
  }
  return http::Response::json({{"success", true},
                               {"detector_model", models.at("detector_model")},
                               {"ocr_model", models.at("ocr_model")}});
}

void add_region_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/regions", "regions", regions).in_group("Info"));
  router.add(http::Route("GET", "/api/region", "get_region", get_region).in_group("Info"));
  router.add(http::Route("PUT", "/api/region", "set_region", set_region)
                 .in_group("Info")
                 .described("Change the server's default OCR region without a restart. Uses "
                            "set_region() on the loaded model, so it is instant.\n\n"
                            "    curl -X PUT http://127.0.0.1:8000/api/region "
                            "-H 'Content-Type: application/json' -d '{\"region\": \"korea\"}'"));
  router.add(http::Route("PUT", "/api/models", "change_models", change_models)
                 .in_group("Info")
                 .described("Change the detector/OCR model at runtime. Reloading may take a few "
                            "seconds.\n\n"
                            "    curl -X PUT http://127.0.0.1:8000/api/models "
                            "-H 'Content-Type: application/json' "
                            "-d '{\"detector_model\": \"640p_fp32\", \"ocr_model\": \"fp32\"}'"));
}

}  // namespace tavrin::server
