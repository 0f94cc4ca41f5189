// One plate as `read` reports it: the text, the confidences on a 0..1 scale, the box and,
// once kept, the image file. Also the short text that names a plate on screen and in the
// annotated copy.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli {

struct PlateRecord {
  std::string ocr_text;
  // Numbers as the results file writes them: the library's 0..100 value divided by 100.
  nlohmann::ordered_json ocr_conf = 0;
  std::vector<int> bbox;  // left, top, right, bottom in pixels
  nlohmann::ordered_json bbox_conf = 0;
  // Absolute path of the image, set for kept plates; bytes of it that are not UTF-8 are
  // written as \xHH (core/name_text.hpp), so the results file stays whole.
  std::optional<std::string> filename;
};

// The 0..1 form of a library confidence (always 0..100): value / 100. A value that is not a
// number counts as 0.
[[nodiscard]] nlohmann::ordered_json scaled_confidence(const nlohmann::ordered_json& value);

// A confidence as a plain number (0 when it is not a number).
[[nodiscard]] double confidence_number(const nlohmann::ordered_json& value);

// "<text> (<ocr_conf with two decimals>)", e.g. "ABC123 (0.97)".
[[nodiscard]] std::string plate_label(const PlateRecord& plate);

// The record's JSON object: "ocr_text", "ocr_conf", "bbox", "bbox_conf", then "filename"
// when it is set.
void to_json(nlohmann::ordered_json& json, const PlateRecord& plate);

}  // namespace tavrin::cli
