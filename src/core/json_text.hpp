// The one JSON text form in which lists and objects are stored in rows and files:
// one line, ", " and ": " separators, members in insertion order, everything outside
// ASCII escaped as \uXXXX (lower-case hex, surrogate pairs beyond the basic plane),
// floats in their shortest round-trip form, non-finite floats as NaN / Infinity.
//
//   to_json_text(ordered_json{{"a", 1.0}, {"b", "\u00e9"}}) == R"({"a": 1.0, "b": "\u00e9"})"
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin {

// Throws ValueError when a text value is not valid UTF-8.
[[nodiscard]] std::string to_json_text(const nlohmann::ordered_json& value);

// Parses JSON text, also accepting the bare words NaN, Infinity and -Infinity.
// Throws ValueError with the parser's message when the text is not JSON.
[[nodiscard]] nlohmann::ordered_json parse_json_text(std::string_view text);

}  // namespace tavrin
