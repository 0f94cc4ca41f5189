/*
 * Gives each stored JSON type its own text and its own sense of being set, without converting one
 * type to another.
 */
#include "server/state/config_values.hpp"

#include "core/float_text.hpp"
#include "core/json_text.hpp"

namespace tavrin::server {

std::string value_text(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
      return value.get<std::string>();
    case nlohmann::ordered_json::value_t::null:
      return "None";
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case nlohmann::ordered_json::value_t::number_float:
      return float_repr(value.get<double>());
    default:
      // Floats are handled above, so a number here is an integer and 5 gives "5"; arrays and
      // objects go to to_json_text.
      return value.is_number() ? value.dump() : to_json_text(value);
  }
}

bool is_set(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // Only emptiness counts for a text, so "false" and "0" are both set.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

}  // namespace tavrin::server
