#include "mmc/mmc_fields.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/json_text.hpp"
#include "recognition/name_folding.hpp"

namespace tavrin::mmc {
namespace {

std::string text_form(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return float_repr(value.get<double>());
  return to_json_text(value);
}

// The text as stored: line breaks become spaces, then the outer white space goes (the set
// Python's str.strip() removes, as the model server's other clients see it).
std::string clean_text(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return std::string(regions::strip_whitespace(text));
}

// A decimal number written as text: optional sign, digits with an optional point, an
// optional exponent, blanks around it. Hexadecimal forms are not decimal numbers.
std::optional<double> parse_decimal(std::string_view text) {
  text = regions::strip_whitespace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double confidence(const nlohmann::ordered_json& answer, const std::string& key) {
  const auto found = answer.find(key);
  if (found == answer.end()) return 0.0;
  std::optional<double> value;
  if (found->is_number()) {
    value = found->get<double>();
  } else if (found->is_string()) {
    value = parse_decimal(found->get_ref<const std::string&>());
  }
  if (!value || !std::isfinite(*value)) return 0.0;
  return round_to(*value, 2);
}

}  // namespace

MMCFields to_mmc(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) throw TypeError("Make/model/colour answer is not a record");
  MMCFields fields = MMCFields::object();
  for (const std::string_view word : FIELDS) {
    const std::string key(word);
    const auto found = answer.find(key);
    const char* fallback = word == "plate" ? "" : "unknown";
    fields["mmc_" + key] = found == answer.end() ? fallback : clean_text(text_form(*found));
    fields["mmc_" + key + "_conf"] = confidence(answer, key + "_conf");
  }
  return fields;
}

}  // namespace tavrin::mmc
