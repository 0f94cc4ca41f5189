// How the server commands print values from a server's JSON replies: text as it is, whole
// numbers in decimal, other numbers in their shortest form, True/False/None; fixed decimals
// rounded to nearest with ties to even (96.5 -> "96"); uptimes as 59s, 1m or 1.0h.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::cli {

using Reply = nlohmann::ordered_json;

// The plain text form of a value; lists and records as one line of JSON.
[[nodiscard]] std::string value_text(const Reply& value);

// `value` (a number) with `decimals` decimals. Throws TypeError for anything else.
[[nodiscard]] std::string fixed_decimals(const Reply& value, int decimals);

// reply[key], or `fallback` when the key is missing.
[[nodiscard]] Reply value_or(const Reply& reply, std::string_view key, const Reply& fallback);

// Below 60 s whole seconds ("60s" for 59.6), below 3600 s whole minutes ("60m" for 3599),
// else hours with one decimal ("1.0h"). Throws TypeError for a value that is not a number.
[[nodiscard]] std::string uptime_text(const Reply& seconds);

// Python's truth of a reply value: false for false, null, 0, "" and empty lists/records.
[[nodiscard]] bool is_true(const Reply& value);

}  // namespace tavrin::cli
