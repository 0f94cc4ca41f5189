// The row form of the `detections` table: one DetectionRecord per row, with the five JSON
// text columns decoded, and the make/model/colour data kept with a recognition.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/sqlite_handle.hpp"

namespace tavrin {

// Make/model/colour data stored whole with a recognition ({"meta": {...}, "per_plate": [...]}
// as the server core writes it; any JSON object is accepted).
using DetectionMMCData = nlohmann::ordered_json;

// One `detections` row. The JSON columns hold the decoded value; a stored text that is not
// JSON (or empty text, or a non-text value) is kept as stored, and NULL is a JSON null.
// NOLINTNEXTLINE(bugprone-exception-escape): reported for nlohmann::json's noexcept move.
struct DetectionRecord {
  std::int64_t id = 0;
  std::string timestamp;
  std::int64_t num_plates = 0;
  nlohmann::ordered_json plates;
  nlohmann::ordered_json confidences;
  nlohmann::ordered_json bboxes;
  std::optional<double> processing_time;
  std::optional<double> detector_time;
  std::optional<double> ocr_time;
  std::optional<std::string> image_path;
  std::optional<std::string> thumbnail_path;
  std::int64_t success = 1;
  nlohmann::ordered_json mmc_data;
  nlohmann::ordered_json detection_confidences;
};

// Keys in column order: "id", "timestamp", ..., "detection_confidences".
void to_json(nlohmann::ordered_json& out, const DetectionRecord& record);

namespace store::detail {

// Converts the current row of a `SELECT * FROM detections ...` statement. Columns are
// found by name, so a file whose columns were added in another order reads the same.
[[nodiscard]] DetectionRecord row_to_dict(const SqliteStatement& row);

// Decodes one stored JSON column value: NULL, empty text and non-JSON text (or non-text
// values) come back as stored; never throws for bad stored data.
[[nodiscard]] nlohmann::ordered_json decode_json_column(const SqlValue& value);

}  // namespace store::detail
}  // namespace tavrin
