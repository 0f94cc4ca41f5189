// The reader's token rule and the resolution of region names to internal region codes.
#include "recognition/region_resolution.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::regions::resolve_region;
using tavrin::regions::detail::normalize_region_token;

struct TokenCase {
  std::string input;
  std::string token;
};

TEST(RegionToken, FoldsCaseWhitespaceSeparatorsAndPlus) {
  const TokenCase cases[] = {
      {"EU+", "euplus"},
      {"  South Korea \t\n", "southkorea"},
      {"Bosnia-and-Herzegovina", "bosniaandherzegovina"},
      {"sa_group", "sagroup"},
      {"A_ -b+c+", "abpluscplus"},
      {"north\tamerica", "north\tamerica"},  // whitespace other than " " inside stays
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_region_token(c.input), c.token) << c.input;
}

TEST(RegionToken, LowerCasesWithFullUnicodeMappings) {
  const TokenCase cases[] = {
      {"DEUTSCHLAND", "deutschland"},
      {"\xC3\x84LAND", "\xC3\xA4land"},                          // ÄLAND -> äland
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},                   // İ -> i + combining dot above
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ -> ß
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_region_token(c.input), c.token) << c.input;
}

TEST(RegionToken, StripsUnicodeWhitespaceAtTheEndsOnly) {
  const TokenCase cases[] = {
      {"\xC2\xA0"
       "de"
       "\xE3\x80\x80",
       "de"},  // no-break space, ideographic space
      {"\x1C"
       "de"
       "\x1F",
       "de"},  // information separators
      {"\xE2\x80\xA8"
       "de"
       "\xC2\x85",
       "de"},  // line separator, next line
      {"\xE2\x80\x8B"
       "de",
       "\xE2\x80\x8B"
       "de"},  // zero-width space is not whitespace
      {"d\xC2\xA0"
       "e",
       "d\xC2\xA0"
       "e"},  // inside the text it stays
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_region_token(c.input), c.token) << c.input;
}

TEST(RegionToken, PassesIllFormedUtf8Through) {
  EXPECT_EQ(normalize_region_token("DE\xFF\xC3"), "de\xFF\xC3");
  EXPECT_EQ(normalize_region_token("\x80 X"), "\x80x");
}

TEST(RegionResolution, FindsTableKeysAndLetsOtherTokensStandForThemselves) {
  const TokenCase cases[] = {
      {"DE", "eude"},
      {" Germany ", "eude"},
      {"deutschland", "eude"},
      {"eude", "eude"},
      {"EU+", "euplus"},
      {"Europe Plus", "euplus"},
      {"World", "univ"},
      {"sa_group", "southamerica"},
      {"SA Group", "southamerica"},
      {"latinamerica", "southamerica"},
      {"uk", "ukuk"},
      {"GB", "ukuk"},
      {"Asia", "asia"},
      {"narnia", "narnia"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_region(c.input), c.token) << c.input;
}

}  // namespace
