/*
 * Maps a tool name to a handler that returns JSON. Both recognition tools get image bytes, from
 * base64 text or a download, and share recognise() and format_detection(). The status and history
 * tools read the global server state at call time, so they cope with models, monitor or database
 * being absent. Handlers report bad arguments by throwing, and nothing is caught here.
 */
#include "mcp/tool_dispatch.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/image_fetch.hpp"
#include "core/url_guard.hpp"
#include "server/pipeline/recognise_on_pool.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::mcp {
namespace {

// A real brought to `digits` decimals; an integer (the pipeline's confidences and boxes)
// stays the same integer.
Json rounded(const Json& value, int digits) {
  if (value.is_number_float()) return round_to(value.get<double>(), digits);
  return value;
}

// Seconds to milliseconds with one decimal: 0.01234 becomes 12.3.
Json milliseconds(double seconds) { return round_to(seconds * 1000.0, 1); }

Json plate_summary(const PlateResult& plate) {
  Json bbox = Json::array();
  for (const int edge : plate.ltrb) bbox.push_back(edge);
  return Json{{"plate_text", plate.ocr},
              {"confidence", rounded(plate.ocr_conf, 2)},
              {"detection_confidence", plate.ltrb_conf},
              {"bbox", std::move(bbox)}};
}

// A text argument the tool cannot do without: ValueError naming it when it is missing.
const std::string& text_argument(const Json& arguments, const char* key) {
  const auto found = arguments.find(key);
  if (found == arguments.end()) {
    throw ValueError(std::string("the argument '") + key + "' is missing");
  }
  if (!found->is_string()) throw TypeError(std::string("the argument '") + key + "' must be text");
  // Refers to the text inside arguments, so it is valid only as long as that object lives
  // unchanged.
  return found->get_ref<const std::string&>();
}

// Recognised on the worker pool as the agent (no region, no make/model/colour); the
// calling thread waits, every other request goes on being served.
Json recognise(std::string image) {
  return format_detection(
      server::submit_recognition(std::move(image), kAgentClient, std::nullopt, false).get());
}

Json detect_plate(const Json& arguments) {
  return recognise(decode_base64(text_argument(arguments, "image_base64")));
}

// The address passes the image-URL guard before anything is fetched.
Json detect_plate_url(const Json& arguments) {
  // One set of rules serves both the check and the download, so a settings change between the two
  // cannot mix them. The download takes the guarded target, not the agent's raw text.
  const http::AddressRules rules = server::state().image_address_rules.get();
  const http::GuardedUrl target = http::reject_internal_url(text_argument(arguments, "image_url"), rules);
  return recognise(http::fetch_image(target, rules));
}

Json list_regions() {
  return Json{{"major_regions", Json::array({"euplus", "na", "korea", "china", "japan", "univ"})}};
}

// A models-section value as configured, "?" when absent.
Json model_setting(const Json& models, const char* key) {
  const auto found = models.find(key);
  return found == models.end() ? Json("?") : *found;
}

Json server_status() {
  server::ServerState& state = server::state();
  const Json config = state.config->get();
  // The configuration may lack a models section or hold something else there. Either case becomes
  // an empty object, and each model setting then reads "?".
  Json models = config.is_object() ? config.value("models", Json::object()) : Json::object();
  if (!models.is_object()) models = Json::object();
  const bool detector = state.detector.load() != nullptr;
  const bool reader = state.ocr.load() != nullptr;
  // Both models must be loaded for "online", while models_loaded follows the detector alone: with
  // a detector but no reader, the status is "degraded" and models_loaded is true.
  Json status{{"status", detector && reader ? "online" : "degraded"},
              {"sdk_version", server::pkg_version()},
              {"models_loaded", detector},
              {"uptime_seconds", state.uptime()},
              {"requests_served", state.request_count.load()},
              {"errors", state.error_count.load()},
              {"detector_version", model_setting(models, "detector_version")},
              {"ocr_version", model_setting(models, "ocr_version")},
              {"region", model_setting(models, "region")}};
  // Loaded once, so the test and the call use the same monitor. Without one the "health" key is
  // left out.
  if (const auto monitor = server::health_monitor().load()) status["health"] = monitor->check();
  return status;
}

// The limit as given, a JSON integer kept within 1 to kMaxHistoryLimit (a negative one would
// mean "no limit" to SQLite).
std::int64_t history_limit(const Json& arguments) {
  const auto found = arguments.find("limit");
  if (found == arguments.end()) return kDefaultHistoryLimit;
  // Any floating-point number is refused, even 20.0; signed and unsigned integers both pass.
  if (!found->is_number_integer()) throw TypeError("limit must be an integer");
  // Large values are compared while still unsigned. Cast first, 18446744073709551615 would turn
  // into -1; this way it becomes 1000.
  if (found->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMaxHistoryLimit));
  }
  // Signed values take this path: -5 becomes 1.
  return std::clamp<std::int64_t>(found->get<std::int64_t>(), 1, kMaxHistoryLimit);
}

Json get_history(const Json& arguments) {
  const std::int64_t limit = history_limit(arguments);
  Json records = Json::array();
  // With no database loaded the answer is an empty list, not an error.
  if (const auto db = server::state().db.load()) {
    for (const auto& record : db->get_history(limit)) records.push_back(record);
  }
  return records;
}

}  // namespace

Json format_detection(const server::PipelineResult& result) {
  Json plates = Json::array();
  for (const auto& plate : result.results) plates.push_back(plate_summary(plate));
  // Taken before plates is moved into the result, after which its size could not be relied on.
  const std::size_t count = plates.size();
  return Json{{"plates", std::move(plates)},
              {"count", count},
              {"processing_time_ms", milliseconds(result.processing_sec)},
              {"detector_time_ms", milliseconds(result.detector_sec)},
              {"ocr_time_ms", milliseconds(result.ocr_sec)}};
}

Json dispatch_tool(const std::string& name, const Json& arguments) {
  // Names are compared exactly, case included. list_regions and server_status ignore whatever
  // arguments they are given.
  if (name == "detect_plate") return detect_plate(arguments);
  if (name == "detect_plate_url") return detect_plate_url(arguments);
  if (name == "list_regions") return list_regions();
  if (name == "server_status") return server_status();
  if (name == "get_history") return get_history(arguments);
  throw RuntimeError("Unknown tool: " + name);
}

}  // namespace tavrin::mcp
