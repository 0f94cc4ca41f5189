// The region-alias module: its 146 names, the key rule, and the refusal of every other name.
#include "recognition/region_alias_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "recognition/region_mapping.hpp"
#include "recognition/region_resolution.hpp"

namespace {

using tavrin::normalize_region_alias;
using tavrin::to_api_region;
using tavrin::to_internal_region;

// Every name the module knows, by API region code.
// clang-format off
const std::map<std::string, std::vector<std::string>> kAliasesByApiCode = {
  {"na", {
      "na", "northamerica", "northamerican", "us", "ca", "mx", "usa", "unitedstates", "america",
      "canada", "mexico",
  }},
  {"kr", {
      "kr", "korea", "korean", "southkorea", "korearepublic", "kor", "krkr",
  }},
  {"cn", {
      "cn", "china", "chinese", "chinacn",
  }},
  {"jp", {
      "jp", "japan", "japanese",
  }},
  {"univ", {
      "univ", "universal", "all", "global", "world",
  }},
  {"eup", {
      "eu", "eup", "euplus", "europe", "european", "europeplus", "ussr", "exussr", "asia",
      "africa", "oceania", "ad", "al", "at", "ba", "be", "bg", "ch", "cy", "de", "dk", "es", "fi",
      "fr", "gr", "hr", "hu", "ie", "it", "li", "lu", "mc", "me", "mk", "mt", "nl", "no", "pl",
      "pt", "rs", "se", "si", "sk", "am", "by", "ee", "ge", "kg", "kz", "lt", "lv", "ru", "su",
      "tj", "uz", "id", "my", "tr", "ma", "au", "gb", "uk", "andorra", "albania", "austria",
      "bosnia", "bosniaandherzegovina", "belgium", "bulgaria", "switzerland", "cyprus", "germany",
      "denmark", "spain", "finland", "france", "greece", "croatia", "hungary", "ireland", "italy",
      "liechtenstein", "luxembourg", "monaco", "montenegro", "macedonia", "northmacedonia",
      "malta", "netherlands", "norway", "poland", "portugal", "serbia", "sweden", "slovenia",
      "slovakia", "armenia", "belarus", "estonia", "georgia", "kyrgyzstan", "kazakhstan",
      "lithuania", "latvia", "russia", "tajikistan", "uzbekistan", "indonesia", "malaysia",
      "turkey", "turkiye", "morocco", "australia", "unitedkingdom", "britain", "greatbritain",
  }},
};
// clang-format on

const std::map<std::string, std::string> kInternalByApiCode = {
    {"eup", "euplus"}, {"na", "na"},    {"kr", "korea"},
    {"cn", "china"},   {"jp", "japan"}, {"univ", "univ"},
};

std::string unsupported(const std::string& shown) {
  return "Unsupported region '" + shown +
         "'. Use a 2-letter country code (de, kr, us...), country name (germany, korea...), or "
         "region (eu, na, kr, cn, jp, univ).";
}

TEST(RegionAlias, MapsEveryKnownNameToItsApiAndInternalCode) {
  std::size_t count = 0;
  for (const auto& [api_code, aliases] : kAliasesByApiCode) {
    for (const auto& alias : aliases) {
      EXPECT_EQ(normalize_region_alias(alias), api_code) << alias;
      EXPECT_EQ(to_api_region(alias), api_code) << alias;
      EXPECT_EQ(to_internal_region(alias), kInternalByApiCode.at(api_code)) << alias;
      ++count;
    }
  }
  EXPECT_EQ(count, 146U);
}

// The reader's table is the wider one: of its 215 keys this module knows 146 and refuses
// the other 69, and 27 of the 146 end at the same internal code in both.
TEST(RegionAlias, KnowsASubsetOfTheReaderTable) {
  std::size_t known = 0;
  std::size_t same_code = 0;
  for (const auto& [alias, code] : tavrin::REGION_MAPPING) {
    const std::string name(alias);
    try {
      const std::string internal = to_internal_region(name);
      ++known;
      if (internal == code) ++same_code;
    } catch (const tavrin::ValueError& error) {
      EXPECT_EQ(error.what(), unsupported(name));
    }
  }
  EXPECT_EQ(known, 146U);
  EXPECT_EQ(same_code, 27U);
}

TEST(RegionAlias, NoValueIsUniv) {
  EXPECT_EQ(normalize_region_alias(std::nullopt), "univ");
  EXPECT_EQ(to_api_region(std::nullopt), "univ");
  EXPECT_EQ(to_internal_region(std::nullopt), "univ");
}

TEST(RegionAlias, FoldsCaseSpacesAndSeparators) {
  struct Case {
    std::string name;
    std::string api_code;
    std::string internal_code;
  };
  const Case cases[] = {
      {"DE", "eup", "euplus"},
      {"  de \t", "eup", "euplus"},
      {"Germany", "eup", "euplus"},
      {"South_Korea", "kr", "korea"},
      {"south-korea", "kr", "korea"},
      {"SOUTH KOREA", "kr", "korea"},
      {"USA", "na", "na"},
      {"Asia", "eup", "euplus"},  // the reader sends it to its group "asia"
      {"\xC2\xA0"
       "\xE2\x84\xAA"
       "OREA",
       "kr", "korea"},  // no-break space, Kelvin sign K
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_region_alias(c.name), c.api_code) << c.name;
    EXPECT_EQ(to_internal_region(c.name), c.internal_code) << c.name;
  }
}

TEST(RegionAlias, RefusesUnknownNamesShowingThemAsGiven) {
  const std::string refused[] = {
      "eu+",        // "+" stays in the key
      "cz",         // the reader knows it as "eucz"
      "7",          // a number's text form
      "",           // nothing between the quotes
      "  Narnia ",  // shown with its capitals and spaces
      "eu\tde",     // a tab inside the name stays
      "\xC4\xB0",   // İ lower-cases to "i" and a combining dot: no key
  };
  for (const auto& name : refused) {
    for (auto* function : {&normalize_region_alias, &to_api_region, &to_internal_region}) {
      try {
        (void)function(name);
        ADD_FAILURE() << "accepted " << name;
      } catch (const tavrin::ValueError& error) {
        EXPECT_EQ(error.what(), unsupported(name));
      }
    }
  }
}

}  // namespace
