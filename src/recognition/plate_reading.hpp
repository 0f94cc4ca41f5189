// PlateReading: the plate reader's answer for one crop, the text and an integer confidence
// from 0 to 100. Its JSON form is the pair [text, confidence].
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin {

struct PlateReading {
  std::string text;  // may be empty: a plate the model cannot read is no failure
  int confidence = 0;

  friend bool operator==(const PlateReading&, const PlateReading&) = default;
};

inline void to_json(nlohmann::ordered_json& out, const PlateReading& reading) {
  out = nlohmann::ordered_json::array({reading.text, reading.confidence});
}

}  // namespace tavrin
