/*
 * Turns a result row into a DetectionRecord and a record into JSON. row_to_dict hands each column,
 * by name, to a small converter that tolerates an unexpected storage type, because SQLite does not
 * hold a column to its declared type. JSON columns go through decode_json_column, which falls back
 * to the stored value. to_json then writes the record out with a fixed set of keys.
 */
#include "store/detection_record.hpp"

#include <string_view>

#include "core/json_text.hpp"

namespace tavrin {
namespace {

nlohmann::ordered_json sql_value_to_json(const SqlValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value);
}

// A whole number stored as an integer is accepted too, so 2 reads as 2.0. Text is not parsed: like
// NULL, it gives no value.
std::optional<double> optional_real(const SqlValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return std::nullopt;
}

std::optional<std::string> optional_text(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (std::holds_alternative<std::nullptr_t>(value)) return std::nullopt;
  // What is left here is a number in a text column; it becomes its JSON spelling, so the integer
  // 12 reads as "12".
  return sql_value_to_json(value).dump();
}

std::int64_t integer_or(const SqlValue& value, std::int64_t fallback) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  // The cast cuts off the fraction: 2.9 becomes 2. Text and NULL take the fallback.
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  return fallback;
}

nlohmann::ordered_json optional_to_json(const std::optional<double>& value) {
  if (value) return *value;
  return nullptr;
}

nlohmann::ordered_json optional_to_json(const std::optional<std::string>& value) {
  if (value) return *value;
  return nullptr;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DetectionRecord& record) {
  // Starting from a new object drops whatever `out` held. ordered_json keeps insertion order, so
  // the order of the lines below is the key order of the output. Missing times and paths are
  // written as null, which keeps the set of keys the same for each record.
  out = nlohmann::ordered_json::object();
  out["id"] = record.id;
  out["timestamp"] = record.timestamp;
  out["num_plates"] = record.num_plates;
  out["plates"] = record.plates;
  out["confidences"] = record.confidences;
  out["bboxes"] = record.bboxes;
  out["processing_time"] = optional_to_json(record.processing_time);
  out["detector_time"] = optional_to_json(record.detector_time);
  out["ocr_time"] = optional_to_json(record.ocr_time);
  out["image_path"] = optional_to_json(record.image_path);
  out["thumbnail_path"] = optional_to_json(record.thumbnail_path);
  out["success"] = record.success;
  out["mmc_data"] = record.mmc_data;
  out["detection_confidences"] = record.detection_confidences;
}

namespace store::detail {

nlohmann::ordered_json decode_json_column(const SqlValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr || text->empty()) return sql_value_to_json(value);
  try {
    // The text ["AB12"] becomes a list, while AB12 without quotes fails to parse and comes back as
    // a string. Text that happens to be valid JSON is decoded too: 12 becomes a number.
    return parse_json_text(*text);
  } catch (const std::exception&) {
    return *text;
  }
}

DetectionRecord row_to_dict(const SqliteStatement& row) {
  DetectionRecord record;
  // A column with an unknown name is skipped, and a field whose column is absent keeps its default
  // from the struct. For success these differ: an absent column leaves 1, a stored NULL reads as
  // 0.
  for (int i = 0; i < row.column_count(); ++i) {
    const std::string name = row.column_name(i);
    const SqlValue value = row.column(i);
    if (name == "id") {
      record.id = integer_or(value, 0);
    } else if (name == "timestamp") {
      record.timestamp = optional_text(value).value_or("");
    } else if (name == "num_plates") {
      record.num_plates = integer_or(value, 0);
    } else if (name == "plates") {
      record.plates = decode_json_column(value);
    } else if (name == "confidences") {
      record.confidences = decode_json_column(value);
    } else if (name == "bboxes") {
      record.bboxes = decode_json_column(value);
    } else if (name == "processing_time") {
      record.processing_time = optional_real(value);
    } else if (name == "detector_time") {
      record.detector_time = optional_real(value);
    } else if (name == "ocr_time") {
      record.ocr_time = optional_real(value);
    } else if (name == "image_path") {
      record.image_path = optional_text(value);
    } else if (name == "thumbnail_path") {
      record.thumbnail_path = optional_text(value);
    } else if (name == "success") {
      record.success = integer_or(value, 0);
    } else if (name == "mmc_data") {
      record.mmc_data = decode_json_column(value);
    } else if (name == "detection_confidences") {
      record.detection_confidences = decode_json_column(value);
    }
  }
  return record;
}

}  // namespace store::detail
}  // namespace tavrin
