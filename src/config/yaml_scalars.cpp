/*
 * Turns the text of one YAML scalar into a JSON value. For plain text, resolve_plain_scalar tries
 * null, boolean, integer and float in turn and falls back to text; with a tag,
 * resolve_tagged_scalar runs just the parsers that the tag calls for and treats a miss as an
 * error. A parser returns nullopt when the spelling is not its own, but throws when the spelling
 * fits and the value does not, so a number that is too large is never taken for text.
 */
#include "config/yaml_scalars.hpp"

#include <cctype>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>
#include <system_error>

#include "core/errors.hpp"

namespace tavrin::server_config::detail {
namespace {

constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view text, bool (*accept)(char)) {
  // Empty text fails, which turns away a bare "0x", "0o" or "+" once its prefix is removed.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// Only these exact spellings count: "tRUE" and "y" stay text.
std::optional<bool> parse_bool_word(std::string_view text) {
  if (is_one_of(text, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})) {
    return true;
  }
  if (is_one_of(text, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

bool is_null_word(std::string_view text) {
  // The empty text is listed here, otherwise an empty plain scalar would fall through to text.
  return is_one_of(text, {"", "~", "null", "Null", "NULL"});
}

[[noreturn]] void throw_out_of_range(std::string_view text) {
  throw ValueError("number out of range: " + std::string(text));
}

// Signs belong to decimal numbers only: "-0x10" skips the hex branch, fails the digit test and
// ends up as text. Leading zeros do not mean octal, so "010" is 10.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  int base = 10;
  std::string_view digits = text;
  bool negative = false;
  if (text.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
    if (!all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
      return std::nullopt;
  } else if (text.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
    if (!all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) return std::nullopt;
  } else {
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (!all_of(digits, is_digit)) return std::nullopt;
  }
  // Parsed as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A minus allows one more: "-9223372036854775808" fits, while the same digits without the sign
  // throw.
  if (error != std::errc() || magnitude > kMax + (negative ? 1 : 0)) throw_out_of_range(text);
  // Two's complement in unsigned arithmetic. For 2^63 the result is 2^63 again, which converts to
  // the lowest 64-bit integer without a signed overflow.
  if (negative) return static_cast<std::int64_t>(~magnitude + 1);
  return static_cast<std::int64_t>(magnitude);
}

// [-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?, with a point or an exponent.
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  // Moves the shared position i past a run of digits and returns how many there were.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t whole = digits();
  bool point = false;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    point = true;
    ++i;
    fraction = digits();
  }
  // A point or exponent alone is no number: "." and "+.e5" stop here.
  if (whole + fraction == 0) return false;
  bool exponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
    exponent = true;
  }
  // All of the text must be used: "1.2.3" stops at the second point and stays text. Bare digits
  // such as "5" are turned down as well, being integers.
  return i == text.size() && (point || exponent);
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  double sign = 1.0;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    sign = body.front() == '-' ? -1.0 : 1.0;
    body.remove_prefix(1);
  }
  if (is_one_of(body, {".inf", ".Inf", ".INF"})) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // Compared with the whole text, not with body, so ".nan" takes no sign: "-.nan" is text, while
  // "-.inf" is a number.
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  // The shape is checked with the sign, but body is converted without it, since from_chars does
  // not accept a plus.
  if (!is_decimal_float(text)) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The shape is already right, so a failure means a value that a double cannot hold, such as
  // "1e999".
  if (error != std::errc() || end != body.data() + body.size()) throw_out_of_range(text);
  return sign * value;
}

}  // namespace

nlohmann::ordered_json resolve_plain_scalar(std::string_view text) {
  // The spellings that these four steps accept do not overlap, so their order does not decide the
  // result. A new spelling has to keep it so.
  if (is_null_word(text)) return nullptr;
  if (const auto boolean = parse_bool_word(text)) return *boolean;
  if (const auto integer = parse_integer(text)) return *integer;
  if (const auto number = parse_float(text)) return *number;
  return std::string(text);
}

nlohmann::ordered_json resolve_tagged_scalar(const std::string& tag, std::string_view text) {
  if (tag == "!") return std::string(text);
  // The name stays empty for a tag without the standard prefix, so such a tag matches none of the
  // cases and reaches the final throw.
  const std::string_view name = std::string_view(tag).starts_with(kStandardTagPrefix)
                                    ? std::string_view(tag).substr(kStandardTagPrefix.size())
                                    : std::string_view();
  // Only builds the error; each branch throws it.
  const auto mismatch = [&]() -> ValueError {
    return ValueError("the value '" + std::string(text) + "' does not fit its tag !!" +
                      std::string(name));
  };
  // No parser runs, so "yes" or "12" under this tag stays text.
  if (name == "str") return std::string(text);
  if (name == "null") {
    if (!is_null_word(text)) throw mismatch();
    return nullptr;
  }
  if (name == "bool") {
    if (const auto boolean = parse_bool_word(text)) return *boolean;
    throw mismatch();
  }
  if (name == "int") {
    if (const auto integer = parse_integer(text)) return *integer;
    throw mismatch();
  }
  if (name == "float") {
    // Needed because parse_float turns down bare digits: "5" becomes 5.0 here and "0x10" becomes
    // 16.0.
    if (const auto integer = parse_integer(text)) return static_cast<double>(*integer);
    if (const auto number = parse_float(text)) return *number;
    throw mismatch();
  }
  throw ValueError("unsupported tag '" + tag + "'");
}

// Accepts map and seq alike, without telling whether the tag fits the kind of collection at hand.
bool is_plain_collection_tag(const std::string& tag) {
  return tag.empty() || tag == "?" || tag == "!" || tag == "tag:yaml.org,2002:map" ||
         tag == "tag:yaml.org,2002:seq";
}

}  // namespace tavrin::server_config::detail
