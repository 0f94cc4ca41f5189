/*
 * Cuts captured text down to what a message needs, returning copies; the last line is taken from
 * the trimmed copy, so trailing newlines cannot make it empty.
 */
#include "core/captured_output.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kBlank = " \t\r\n";

}  // namespace

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

std::string last_line(std::string_view text) {
  const auto clean = trimmed(text);
  const auto cut = clean.rfind('\n');
  return cut == std::string::npos ? clean : clean.substr(cut + 1);
}

}  // namespace tavrin
