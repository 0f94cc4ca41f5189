/*
 * Scales the library's confidences for a plate record and renders the record as a short label or
 * as JSON.
 */
#include "cli/plate_record.hpp"

#include <fmt/format.h>

namespace tavrin::cli {

double confidence_number(const nlohmann::ordered_json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

nlohmann::ordered_json scaled_confidence(const nlohmann::ordered_json& value) {
  // An integer 0, so it is written as 0 and not as 0.0.
  if (!value.is_number()) return 0;
  // Always: a reading of 1 on the library's scale is 0.01, not 1.0.
  return value.get<double>() / 100;
}

std::string plate_label(const PlateRecord& plate) {
  return fmt::format("{} ({:.2f})", plate.ocr_text, confidence_number(plate.ocr_conf));
}

// nlohmann finds this by argument-dependent lookup, so a whole vector of records converts at once.
void to_json(nlohmann::ordered_json& json, const PlateRecord& plate) {
  json = nlohmann::ordered_json::object();
  json["ocr_text"] = plate.ocr_text;
  json["ocr_conf"] = plate.ocr_conf;
  json["bbox"] = plate.bbox;
  json["bbox_conf"] = plate.bbox_conf;
  if (plate.filename) json["filename"] = *plate.filename;
}

}  // namespace tavrin::cli
