/*
 * Pins down how text becomes an integer, how TAVRIN_VERBOSE becomes a level, and which bytes a
 * coloured line consists of.
 */
#include "core/verbose.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tavrin {
namespace {

TEST(ParseDecimalInt, AcceptsWhatAnIntegerParserAccepts) {
  // Blanks around the number, one sign and single underscores between digits are accepted, and a
  // leading zero does not mean octal. Numbers too large for an int are clamped to its limits, not
  // refused.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"0", 0},
      {"1", 1},
      {" 2 ", 2},
      {"\t+3\n", 3},
      {"-4", -4},
      {"007", 7},
      {"1_000", 1000},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"yes", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x10", std::nullopt},
      {"- 1", std::nullopt},
      {"99999999999999999999", 2147483647},
      {"-99999999999999999999", -2147483648},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_decimal_int(text), expected) << "'" << text << "'";
  }
}

TEST(VerboseLevel, ReadsTheEnvironmentAndDefaultsToZero) {
  unsetenv("TAVRIN_VERBOSE");
  EXPECT_EQ(verbose_level_from_env(), 0);
  setenv("TAVRIN_VERBOSE", " 2 ", 1);
  EXPECT_EQ(verbose_level_from_env(), 2);
  // Text that is not a number gives the default level, not an error.
  setenv("TAVRIN_VERBOSE", "on", 1);
  EXPECT_EQ(verbose_level_from_env(), 0);
  unsetenv("TAVRIN_VERBOSE");
}

TEST(PrintColoredLine, WritesColourPrefixMessageAndReset) {
  std::ostringstream out;
  print_colored_line(out, kAnsiBrightGreen, "[DETECTOR-V17] ", "Model ready for inference");
  // The reset comes before the newline, so the colour ends with its own line.
  EXPECT_EQ(out.str(), "\x1b[92m[DETECTOR-V17] Model ready for inference\x1b[0m\n");
}

}  // namespace
}  // namespace tavrin
