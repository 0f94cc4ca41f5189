// How the server core reads loosely typed settings of the configuration record: the text a
// value shows in a message, and whether a value counts as set.
//
//   value_text(config["models"]["detector_model"])   // "640p_fp32"; 5 -> "5"; null -> "None"
//   is_set(mmc.value("enabled", json(true)))          // false for false, null, 0, "", [], {}
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::server {

// A text as it is; null as "None", truth values as "True"/"False", numbers in their shortest
// form, lists and mappings as JSON text.
[[nodiscard]] std::string value_text(const nlohmann::ordered_json& value);

// False for false, null, zero, and an empty text, list or mapping; true otherwise.
[[nodiscard]] bool is_set(const nlohmann::ordered_json& value);

}  // namespace tavrin::server
