/*
 * Turns JSON values from a server's reply into printable text and truth values. The number
 * formatters share number_of, which refuses anything but a number, while value_text accepts every
 * kind and falls back to one-line JSON.
 */
#include "cli/reply_text.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/json_text.hpp"

namespace tavrin::cli {
namespace {

// One line of JSON with text outside ASCII kept as it is.
constexpr JsonTextStyle kReplyStyle{false, -1, ", ", ": ", true};

// JSON booleans are not numbers here, so true is refused too, with "True" in the message.
double number_of(const Reply& value) {
  if (!value.is_number()) throw TypeError("a number was expected, got: " + value_text(value));
  return value.get<double>();
}

}  // namespace

std::string value_text(const Reply& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_number_float()) return float_repr(value.get<double>());
  return to_json_text(value, kReplyStyle);
}

std::string fixed_decimals(const Reply& value, int decimals) {
  return fmt::format("{:.{}f}", round_to(number_of(value), decimals), decimals);
}

Reply value_or(const Reply& reply, std::string_view key, const Reply& fallback) {
  // Only a missing key gives the fallback; a key that holds null returns null.
  const auto found = reply.find(key);
  return found == reply.end() ? fallback : *found;
}

std::string uptime_text(const Reply& seconds) {
  const double uptime = number_of(seconds);
  // The unit is chosen before rounding: 150 s is 2.5 minutes and prints as "2m", 5400 s as "1.5h".
  if (uptime < 60) return fixed_decimals(uptime, 0) + "s";
  if (uptime < 3600) return fixed_decimals(uptime / 60, 0) + "m";
  return fixed_decimals(uptime / 3600, 1) + "h";
}

bool is_true(const Reply& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // lists and records
}

}  // namespace tavrin::cli
