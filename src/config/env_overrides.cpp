/*
 * Overlays values from the process environment onto a settings document that is already built. A
 * fixed table ties each variable to a section, a key and a conversion; apply_env_overrides walks
 * it from top to bottom, has convert turn the text into a JSON value and stores that under its
 * section and key. The two number parsers answer bad text with nullopt, and convert turns that
 * into a ValueError that names the variable. Apart from the constant table there is no shared
 * state.
 */
#include "config/env_overrides.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/utf8_text.hpp"
#include "core/errors.hpp"

namespace tavrin::server_config::detail {
namespace {

enum class Conversion { kText, kInteger, kFloat, kBoolean };

struct Override {
  const char* variable;
  const char* section;
  const char* key;
  Conversion conversion;
};

// The row count is part of the type, so a new row needs a larger number. With a number too large,
// the spare rows would hold null names, which must not reach getenv.
constexpr std::array<Override, 13> kOverrides{{
    {"ANPR_HOST", "server", "host", Conversion::kText},
    {"ANPR_PORT", "server", "port", Conversion::kInteger},
    {"ANPR_THREADS", "server", "threads", Conversion::kInteger},
    {"ANPR_DETECTOR_VERSION", "models", "detector_version", Conversion::kText},
    {"ANPR_DETECTOR", "models", "detector_model", Conversion::kText},
    {"ANPR_OCR_VERSION", "models", "ocr_version", Conversion::kText},
    {"ANPR_OCR", "models", "ocr_model", Conversion::kText},
    {"ANPR_REGION", "models", "region", Conversion::kText},
    {"ANPR_BACKEND", "models", "backend", Conversion::kText},
    {"ANPR_CONFIDENCE", "models", "confidence", Conversion::kFloat},
    {"ANPR_MMC_ENABLED", "mmc", "enabled", Conversion::kBoolean},
    {"ANPR_MMC_BACKEND", "mmc", "backend", Conversion::kText},
    {"ANPR_MMC_SECRET", "mmc", "api_secret", Conversion::kText},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops a leading sign and says whether it was a minus.
bool take_sign(std::string_view& text) {
  // At most one sign goes: "+-5" leaves "-5", which the digit checks in the callers then reject.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trim_blanks(text);
  const bool negative = take_sign(text);
  // The empty test is needed, since skip_digits returns 0 for empty text and 0 equals its size; a
  // lone "-" would otherwise pass.
  if (text.empty() || skip_digits(text, 0) != text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The negative side reaches one further: magnitude 9223372036854775808 is accepted with a minus
  // and refused without. Digits past 64 bits already fail in from_chars.
  if (error != std::errc() || magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // Negates while still unsigned: 5 becomes 2^64 - 5, which converts to -5. Negating after the
  // cast would overflow for the lowest value.
  return negative ? static_cast<std::int64_t>(~magnitude + 1)
                  : static_cast<std::int64_t>(magnitude);
}

// Decimal notation only: 5, 5., .5, 5.5, each with an optional exponent.
std::optional<double> parse_float(std::string_view text) {
  text = trim_blanks(text);
  // from_chars takes no leading plus, so the sign is removed here and put back on the result.
  const bool negative = take_sign(text);
  std::size_t i = skip_digits(text, 0);
  std::size_t digits = i;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction_start = i + 1;
    i = skip_digits(text, fraction_start);
    digits += i - fraction_start;
  }
  // Counts digits on both sides of the point, so "." and "e5" fail while "5." and ".5" pass.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    i = skip_digits(text, exponent);
    // An exponent mark needs digits: "1e" and "1e+" end here.
    if (i == exponent) return std::nullopt;
  }
  // Only the shape checked above gets through, which keeps out "inf" and "nan", words that
  // from_chars would accept.
  if (i != text.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text of the right shape can still be too large, such as "1e999"; it is reported like any other
  // bad number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

bool parse_boolean(std::string_view text) {
  // Blanks are not trimmed as they are for numbers, so " true" with a leading space counts as
  // false.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "true" || lower == "yes";
}

nlohmann::ordered_json convert(const Override& entry, std::string_view text) {
  switch (entry.conversion) {
    case Conversion::kInteger:
      if (const auto value = parse_integer(text)) return *value;
      throw ValueError(std::string(entry.variable) + " must be an integer, got '" +
                       std::string(text) + "'");
    case Conversion::kFloat:
      if (const auto value = parse_float(text)) return *value;
      throw ValueError(std::string(entry.variable) + " must be a decimal number, got '" +
                       std::string(text) + "'");
    case Conversion::kBoolean:
      return parse_boolean(text);
    // Text leaves the switch for the UTF-8 check below, whose error names the variable but does
    // not repeat the value.
    case Conversion::kText:
      break;
  }
  // Settings hold UTF-8 text; other bytes would break every later JSON or YAML form.
  if (!is_utf8(text)) throw ValueError(std::string(entry.variable) + " is not UTF-8 text");
  return std::string(text);
}

}  // namespace

void apply_env_overrides(nlohmann::ordered_json& config) {
  for (const Override& entry : kOverrides) {
    const char* raw = std::getenv(entry.variable);
    // A variable set to nothing goes on: it stores empty text, turns a boolean off, and is an
    // error for a number.
    if (raw == nullptr) continue;
    nlohmann::ordered_json value = convert(entry, raw);
    // contains must come before the indexing, because operator[] on a missing key would insert a
    // null section.
    if (!config.is_object() || !config.contains(entry.section) ||
        !config[entry.section].is_object()) {
      throw TypeError(std::string("Cannot apply ") + entry.variable + ": the settings section '" +
                      entry.section + "' is not a mapping");
    }
    config[entry.section][entry.key] = std::move(value);
  }
}

}  // namespace tavrin::server_config::detail
