// The TAVRIN_VERBOSE switch and the coloured, prefixed progress lines that the detector
// and the reader print when it is at least 1.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace tavrin {

inline constexpr std::string_view kAnsiBrightGreen = "\x1b[92m";
inline constexpr std::string_view kAnsiBrightCyan = "\x1b[96m";
inline constexpr std::string_view kAnsiReset = "\x1b[0m";

// Parses a decimal integer the way the verbose switch is read: surrounding blanks and
// an optional sign are allowed, single underscores may separate digits; any other text
// gives nothing. Values beyond 32 bits saturate.
[[nodiscard]] std::optional<int> parse_decimal_int(std::string_view text);

// The current value of TAVRIN_VERBOSE: unset or not an integer gives 0.
[[nodiscard]] int verbose_level_from_env();

// Writes colour + prefix + message + reset and a newline, and flushes.
void print_colored_line(std::ostream& out, std::string_view color, std::string_view prefix,
                        std::string_view message);

}  // namespace tavrin
