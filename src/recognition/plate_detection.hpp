// One plate found by the detector: its box in pixels of the picture, its score and its
// class, with the JSON form {"bbox": [x1, y1, x2, y2], "score": s, "class": "license_plate"}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "recognition/nms.hpp"

namespace tavrin {

struct PlateDetection {
  Box bbox{};  // [x1, y1, x2, y2]; 0 <= x1 < x2 <= width, 0 <= y1 < y2 <= height
  float score = 0.0F;
  std::string class_name = "license_plate";

  bool operator==(const PlateDetection&) const = default;
};

inline void to_json(nlohmann::ordered_json& json, const PlateDetection& plate) {
  json = nlohmann::ordered_json::object();
  json["bbox"] = {plate.bbox[0], plate.bbox[1], plate.bbox[2], plate.bbox[3]};
  json["score"] = plate.score;
  json["class"] = plate.class_name;
}

}  // namespace tavrin
