// The records of one server recognition (process_image.hpp): the result handed to the
// routes and agent tools, the names of the images written, one watchlist hit, the live
// event sent for it, and the make/model/colour data kept with the stored row. Each has a
// JSON form with its keys in a fixed order.
//
//   nlohmann::ordered_json body = process_image(bytes, "10.0.0.7");   // PipelineResult
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recognition/pipeline_results.hpp"
#include "store/detection_record.hpp"

namespace tavrin::server {

// The image files of one stored recognition, as names inside the results' "images" folder.
// A name is absent when its file was not written; "crops" is set only once every crop is.
struct SavedImages {
  std::optional<std::string> full;                // "<id>_full.jpg"
  std::optional<std::string> thumbnail;           // "<id>_thumb.jpg"
  std::optional<std::vector<std::string>> crops;  // "<id>_crop_<i>.jpg", in box order

  [[nodiscard]] bool empty() const { return !full && !thumbnail && !crops; }
};

// One watchlist entry matched by one plate of a recognition.
struct WatchlistHit {
  std::int64_t alert_id = 0;    // the alert row stored for it
  std::string plate;            // the text as detected
  std::string watchlist_plate;  // the entry's text
  std::string label;
  nlohmann::ordered_json confidence;  // the reading confidence ("ocr_conf") as given
};

// The live event of one hit ("level" "alert"); it goes to the live-event clients only.
struct AlertEvent {
  std::string timestamp;       // local "%H:%M:%S"
  std::string full_timestamp;  // local ISO 8601
  std::string message;         // "WATCHLIST ALERT: <plate> [<label>]"
  WatchlistHit alert;
  std::optional<std::int64_t> detection_id;
};

// What process_image returns.
struct PipelineResult {
  std::optional<std::int64_t> detection_id;  // none when nothing was stored
  std::vector<PlateResult> results;          // the one-call pipeline's plates as they came
  double processing_sec = 0;                 // the one-call pipeline alone, 3 decimals
  double detector_sec = 0;
  double ocr_sec = 0;
  std::vector<WatchlistHit> watchlist_hits;
  SavedImages image_paths;
  // Those of "mmc_model_sec", "mmc_request_sec", "mmc_daily_limit", "mmc_calls_today",
  // "mmc_request_id" and "mmc_error" that the pipeline's result holds, in that order.
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
};

// Keys present in the order "full", "thumbnail", "crops".
void to_json(nlohmann::ordered_json& json, const SavedImages& images);
// "alert_id", "plate", "watchlist_plate", "label", "confidence".
void to_json(nlohmann::ordered_json& json, const WatchlistHit& hit);
// "timestamp", "full_timestamp", "message", "level", "alert", "detection_id".
void to_json(nlohmann::ordered_json& json, const AlertEvent& event);
// "detection_id", "results", "processing_sec", "detector_sec", "ocr_sec", "watchlist_hits",
// "image_paths", then the make/model/colour keys of `meta`.
void to_json(nlohmann::ordered_json& json, const PipelineResult& result);

// The make/model/colour keys of a one-call pipeline result, in their fixed order.
[[nodiscard]] nlohmann::ordered_json mmc_meta(const ANPRResult& result);

// The record kept with a stored recognition: {"meta": meta, "per_plate": [...]}, one entry
// per plate holding its keys that begin with "mmc_".
[[nodiscard]] DetectionMMCData detection_mmc_data(const nlohmann::ordered_json& meta,
                                                  const std::vector<PlateResult>& results);

// The alert event of `hit`, stamped with the local clock now.
[[nodiscard]] AlertEvent make_alert_event(const WatchlistHit& hit,
                                          std::optional<std::int64_t> detection_id);

}  // namespace tavrin::server
