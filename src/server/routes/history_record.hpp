// A stored recognition as the history routes answer it: the store's row followed by links
// to the image files saved for it, its timings in seconds and the watchlist entries its
// plates match now.
//
//   nlohmann::ordered_json record = detection;       // a DetectionRecord
//   enrich_image_urls(record);                         // thumbnail_url ... ocr_sec
//   enrich_watchlist_data(records);                    // watchlist_alerts on each
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

namespace tavrin::server {

// Adds "thumbnail_url", "full_image_url", "crop_urls" (crop 0, 1, ... up to the first file
// missing from the images directory), then "processing_sec", "detector_sec" and "ocr_sec"
// (3 decimals, the integer 0 for a null or zero time) for each "_time" key present.
void enrich_image_urls(nlohmann::ordered_json& record);

// Sets "watchlist_alerts" on each record: {"plate", "label"} per match of its plate texts
// with the watchlist as it stands (one store read per record). Does nothing without a
// store. A "plates" value that cannot be read gives [].
void enrich_watchlist_data(std::vector<nlohmann::ordered_json>& records);

}  // namespace tavrin::server
