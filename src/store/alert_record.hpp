// Records of watchlist alerts: one stored alert, and the alerts grouped by recognition.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// One `alerts` row, values as stored.
struct AlertRecord {
  std::int64_t id = 0;
  std::string timestamp;
  std::string plate;
  std::string watchlist_label;
  std::string note;
  std::optional<std::int64_t> detection_id;
  std::optional<double> confidence;
  std::int64_t is_read = 0;
};

// Recognition id -> its alerts (ascending alert id); ids in order of first occurrence.
using AlertsByDetection = std::vector<std::pair<std::int64_t, std::vector<AlertRecord>>>;

// Keys "id", "timestamp", "plate", "watchlist_label", "note", "detection_id",
// "confidence", "is_read".
void to_json(nlohmann::ordered_json& out, const AlertRecord& alert);

}  // namespace tavrin
