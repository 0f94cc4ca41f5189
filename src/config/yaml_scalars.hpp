// How a scalar of the settings file becomes a value: the plain-data rules of YAML with the
// YAML 1.1 words for booleans (yes/no/on/off) that people write in settings files. The
// writer uses the same rules to decide which texts need quotes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::server_config::detail {

// The value of an unquoted scalar:
//   null:    "", "~", null, Null, NULL
//   boolean: true/false, yes/no, on/off (lower case, capitalised or upper case)
//   integer: [-+]?[0-9]+, 0x[0-9a-fA-F]+, 0o[0-7]+
//   float:   [-+]?(.5 | 5 | 5.5) with a fraction point or an exponent, [-+]?.inf, .nan
//   text:    anything else
// Throws ValueError for a number out of range.
[[nodiscard]] nlohmann::ordered_json resolve_plain_scalar(std::string_view text);

// The value of a scalar with an explicit tag: "!" (a quoted scalar) is text, the standard
// tags str, int, float, bool and null convert (ValueError when the text does not fit).
// Throws ValueError for any other tag: the reader builds plain data only.
[[nodiscard]] nlohmann::ordered_json resolve_tagged_scalar(const std::string& tag,
                                                           std::string_view text);

// True for the standard tags that a collection may carry (none, "?", "!", map, seq).
[[nodiscard]] bool is_plain_collection_tag(const std::string& tag);

}  // namespace tavrin::server_config::detail
