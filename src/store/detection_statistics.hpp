// Records of the history statistics: overall counts, counts per clock hour, and the most
// frequent plate texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrin {

struct DetectionStatistics {
  std::int64_t total_detections = 0;
  std::int64_t successful_detections = 0;  // success = 1 and at least one plate
  std::int64_t failed_detections = 0;      // success = 0 or no plate
  std::int64_t total_plates_found = 0;
  double avg_processing_sec = 0;  // rounded to 4 decimals; 0 when there is no time
};

struct HourlyCount {
  std::optional<std::string> hour;  // "YYYY-MM-DDTHH:00:00"; none for an unreadable stamp
  std::int64_t count = 0;
  std::int64_t plates = 0;
};

struct PlateCount {
  std::string plate;
  std::int64_t count = 0;
};

// "avg_processing_sec" is the integer 0 when the mean is zero or there is none.
void to_json(nlohmann::ordered_json& out, const DetectionStatistics& statistics);
void to_json(nlohmann::ordered_json& out, const HourlyCount& hourly);
void to_json(nlohmann::ordered_json& out, const PlateCount& plate);

}  // namespace tavrin
