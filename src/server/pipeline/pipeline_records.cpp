/*
 * Shapes the records of a recognition for JSON and builds the small objects derived from them. The
 * to_json overloads are found by the JSON library through argument lookup, so a record nested in
 * another, such as the hit inside an alert, converts itself. The make/model/colour figures are
 * first reduced to a fixed set of keys in a "meta" object, which is later spread over the top
 * level of the pipeline result.
 */
#include "server/pipeline/pipeline_records.hpp"

#include <array>
#include <string_view>

#include "core/timestamp.hpp"
#include "server/state/log_entry.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The make/model/colour keys of a pipeline result that travel on, in this order.
constexpr std::array<std::string_view, 5> kMetaFigures = {
    "mmc_model_sec", "mmc_request_sec", "mmc_daily_limit", "mmc_calls_today", "mmc_request_id"};

Json optional_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

}  // namespace

// Unset names are left out rather than written as null. Starting from an object makes a record
// with nothing saved come out as {} and not null.
void to_json(Json& json, const SavedImages& images) {
  json = Json::object();
  if (images.full) json["full"] = *images.full;
  if (images.thumbnail) json["thumbnail"] = *images.thumbnail;
  if (images.crops) json["crops"] = *images.crops;
}

void to_json(Json& json, const WatchlistHit& hit) {
  json = Json{{"alert_id", hit.alert_id},
              {"plate", hit.plate},
              {"watchlist_plate", hit.watchlist_plate},
              {"label", hit.label},
              {"confidence", hit.confidence}};
}

// The level is fixed text, not a field of the event.
void to_json(Json& json, const AlertEvent& event) {
  json = Json{{"timestamp", event.timestamp}, {"full_timestamp", event.full_timestamp},
              {"message", event.message},     {"level", "alert"},
              {"alert", event.alert},         {"detection_id", optional_id(event.detection_id)}};
}

void to_json(Json& json, const PipelineResult& result) {
  json = Json{{"detection_id", optional_id(result.detection_id)},
              {"results", result.results},
              {"processing_sec", result.processing_sec},
              {"detector_sec", result.detector_sec},
              {"ocr_sec", result.ocr_sec},
              {"watchlist_hits", result.watchlist_hits},
              {"image_paths", result.image_paths}};
  // Copied last and onto the top level, so a meta key with the same name as a field above would
  // replace its value.
  for (const auto& [key, value] : result.meta.items()) json[key] = value;
}

// Figures missing from the result are skipped, so a recognition without a back-end and without an
// error text gives {}.
Json mmc_meta(const ANPRResult& result) {
  Json meta = Json::object();
  for (const auto key : kMetaFigures) {
    const auto found = result.mmc_figures.find(key);
    if (found != result.mmc_figures.end()) meta[std::string(key)] = *found;
  }
  // The error is a field of the result itself, not one of its figures, so it is added separately.
  if (result.mmc_error) meta["mmc_error"] = *result.mmc_error;
  return meta;
}

// The entries of "per_plate" match `results` by position, so a plate without such data still adds
// an empty object; skipping it would shift the later ones.
DetectionMMCData detection_mmc_data(const Json& meta, const std::vector<PlateResult>& results) {
  Json per_plate = Json::array();
  for (const auto& plate : results) {
    Json fields = Json::object();
    for (const auto& [key, value] : plate.mmc.items()) {
      // Keys without the prefix stay behind: "mmc_make" is kept, "make" would not be.
      if (key.starts_with("mmc_")) fields[key] = value;
    }
    per_plate.push_back(std::move(fields));
  }
  return Json{{"meta", meta}, {"per_plate", std::move(per_plate)}};
}

// The event is stamped with the time of this call. The hit is copied whole into it, so the event
// does not depend on the caller's record. A hit on AB123 labelled "staff" reads "WATCHLIST ALERT:
// AB123 [staff]".
AlertEvent make_alert_event(const WatchlistHit& hit, std::optional<std::int64_t> detection_id) {
  AlertEvent event;
  event.timestamp = local_time_of_day();
  event.full_timestamp = now_local_iso_timestamp();
  event.message = "WATCHLIST ALERT: " + hit.plate + " [" + hit.label + "]";
  event.alert = hit;
  event.detection_id = detection_id;
  return event;
}

}  // namespace tavrin::server
