/*
 * Reads the verbosity switch from the environment through a strict integer parser, and writes
 * coloured lines to a stream that the caller passes. Nothing is cached: each query looks at the
 * variable again.
 */
#include "core/verbose.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tavrin {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int> parse_decimal_int(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Testing both ends here refuses a lone sign, "_1" and "1_", so the loop has only doubled
  // underscores and foreign characters left to catch.
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return std::nullopt;

  // One more than the largest int, so that -2147483648 can be reached. Capping at each digit keeps
  // the product inside 64 bits however long the text is: 2147483650 stops at 2147483648 and comes
  // back as 2147483647, or with a minus sign as -2147483648.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t value = 0;
  char previous = '0';
  for (const char c : text) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (is_digit(c)) {
      value = std::min<std::int64_t>(value * 10 + (c - '0'), kLimit);
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  if (negative) return static_cast<int>(-value);  // -2^31 fits
  return static_cast<int>(std::min<std::int64_t>(value, std::numeric_limits<int>::max()));
}

int verbose_level_from_env() {
  const char* raw = std::getenv("TAVRIN_VERBOSE");
  return parse_decimal_int(raw == nullptr ? "0" : raw).value_or(0);
}

void print_colored_line(std::ostream& out, std::string_view color, std::string_view prefix,
                        std::string_view message) {
  out << color << prefix << message << kAnsiReset << '\n';
  out.flush();
}

}  // namespace tavrin
