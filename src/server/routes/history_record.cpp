/*
 * Turns a stored recognition into the record a client sees by adding keys to its JSON object in
 * place. One function looks in the images directory for files named after the record's id and
 * turns times into seconds; the other decodes the plate texts and asks the store for watchlist
 * matches. Both read the shared server state, and neither needs keys the other adds.
 */
#include "server/routes/history_record.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/float_text.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kImagesPrefix = "/api/images/";

// "id", or "detection_id" when "id" is missing, null or 0; 0 when neither is a number.
std::int64_t detection_id_of(const Json& record) {
  for (const char* key : {"id", "detection_id"}) {
    const auto found = record.find(key);
    if (found != record.end() && found->is_number() && found->get<std::int64_t>() != 0) {
      return found->get<std::int64_t>();
    }
  }
  return 0;
}

bool file_exists(const std::filesystem::path& path) {
  // With an error_code, a path that cannot be examined gives false instead of throwing, so the
  // record merely lacks that link.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// A time in seconds to 3 decimals; null and zero give the integer 0.
Json seconds(const Json& time) {
  if (!time.is_number() || time.get<double>() == 0) return 0;
  return round_to(time.get<double>(), 3);
}

// The plate texts of a record: its "plates" list, decoded when still stored as text.
std::vector<std::string> plate_texts(const Json& record) {
  std::vector<std::string> plates;
  const auto found = record.find("plates");
  if (found == record.end()) return plates;
  // A copy is decoded, so the record keeps "plates" in the form it arrived in.
  Json list = *found;
  if (list.is_string()) {
    try {
      list = Json::parse(list.get<std::string>());
    } catch (const Json::exception&) {
      return plates;
    }
  }
  if (!list.is_array()) return plates;
  for (const auto& plate : list) {
    // Elements that are not text are skipped: ["AB1", null] gives only "AB1".
    if (plate.is_string()) plates.push_back(plate.get<std::string>());
  }
  return plates;
}

}  // namespace

void enrich_image_urls(Json& record) {
  const std::int64_t id = detection_id_of(record);
  const auto thumbnail = record.find("thumbnail_path");
  // The right side is evaluated before the key is added. That order matters: an ordered_json
  // object keeps its members in a vector, so adding a key can invalidate the iterator, which must
  // not be used after this statement.
  record["thumbnail_url"] =
      thumbnail != record.end() && thumbnail->is_string() && !thumbnail->get<std::string>().empty()
          ? Json(kImagesPrefix + thumbnail->get<std::string>())
          : Json(nullptr);
  record["full_image_url"] = nullptr;
  Json crops = Json::array();
  const auto results_dir = state().results_dir.get();
  if (id != 0 && results_dir) {
    const auto images = *results_dir / "images";
    const std::string stem = std::to_string(id);
    if (file_exists(images / (stem + "_full.jpg"))) {
      record["full_image_url"] = kImagesPrefix + stem + "_full.jpg";
    }
    // With crops 0, 1 and 3 on disk, the loop stops at 2 and links two files.
    for (int i = 0;; ++i) {
      const std::string name = stem + "_crop_" + std::to_string(i) + ".jpg";
      if (!file_exists(images / name)) break;
      crops.push_back(kImagesPrefix + name);
    }
  }
  record["crop_urls"] = std::move(crops);
  for (const auto& [time, sec] :
       {std::pair{"processing_time", "processing_sec"}, std::pair{"detector_time", "detector_sec"},
        std::pair{"ocr_time", "ocr_sec"}}) {
    if (record.contains(time)) record[sec] = seconds(record[time]);
  }
}

void enrich_watchlist_data(std::vector<Json>& records) {
  // The held pointer keeps this store alive for the whole loop.
  const auto db = state().db.load();
  if (!db || records.empty()) return;
  for (auto& record : records) {
    Json alerts = Json::array();
    const auto plates = plate_texts(record);
    // Without plates the store is not asked, but the key is still set, to [].
    if (!plates.empty()) {
      for (const auto& match : db->check_watchlist(plates)) {
        alerts.push_back({{"plate", match.detected_plate}, {"label", match.label}});
      }
    }
    record["watchlist_alerts"] = std::move(alerts);
  }
}

}  // namespace tavrin::server
