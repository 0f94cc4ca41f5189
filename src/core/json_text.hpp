// The one JSON text form in which lists and objects are stored in rows and files:
// one line, ", " and ": " separators, members in insertion order, everything outside
// ASCII escaped as \uXXXX (lower-case hex, surrogate pairs beyond the basic plane),
// floats in their shortest round-trip form, non-finite floats as NaN / Infinity.
// HTTP answers use two other styles of the same writer: compact and indented, UTF-8 text.
//
//   to_json_text(ordered_json{{"a", 1.0}, {"b", "\u00e9"}}) == R"({"a": 1.0, "b": "\u00e9"})"
//   to_json_text(value, kCompactJsonStyle) == R"({"a":1.0,"b":"é"})"
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace tavrin {

// How deeply arrays and objects may nest in JSON that comes from outside. The parser, the
// writer and the values' own destructors recurse per level, so a body of 100,000 brackets
// would end the process.
inline constexpr std::size_t kMaxJsonNesting = 64;

class JsonTooDeep : public ValueError {
 public:
  JsonTooDeep() : ValueError("JSON nested too deeply") {}
};

// Throws JsonTooDeep when arrays and objects in `text` nest deeper than kMaxJsonNesting.
// A scan of the text, before any parser sees it; brackets inside strings do not count.
void check_json_nesting(std::string_view text);

// How the writer lays a value out.
struct JsonTextStyle {
  bool ascii_only = true;  // false: text outside ASCII is written as UTF-8
  int indent = -1;         // >= 0: each member and element on its own line, indented so deep
  std::string_view item_separator = ", ";
  std::string_view key_separator = ": ";
  bool allow_non_finite = true;  // false: NaN and infinities throw ValueError
};

// The stored form (the default).
inline constexpr JsonTextStyle kStoredJsonStyle{};
// HTTP answers: no blanks, UTF-8, finite numbers only.
inline constexpr JsonTextStyle kCompactJsonStyle{false, -1, ",", ":", false};
// HTTP answers re-indented: two blanks per level, UTF-8, finite numbers only.
inline constexpr JsonTextStyle kIndentedJsonStyle{false, 2, ",", ": ", false};

// Throws ValueError when a text value is not valid UTF-8 (or, where the style refuses them,
// for non-finite numbers).
[[nodiscard]] std::string to_json_text(const nlohmann::ordered_json& value,
                                       const JsonTextStyle& style = kStoredJsonStyle);

// Parses JSON text, also accepting the bare words NaN, Infinity and -Infinity.
// Throws ValueError with the parser's message when the text is not JSON, JsonTooDeep (a
// ValueError) when it nests deeper than kMaxJsonNesting.
[[nodiscard]] nlohmann::ordered_json parse_json_text(std::string_view text);

}  // namespace tavrin
