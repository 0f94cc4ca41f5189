// Normalising a reader configuration's "national_mappings": resolved keys, merged duplicates,
// kept order and repeats, and the region groups built or not built.
#include "recognition/national_mappings.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace {

using nlohmann::ordered_json;
using tavrin::regions::NationalMappings;
using tavrin::regions::detail::normalize_national_mappings;

// Parsing into ordered_json keeps the keys in the order the text gives them, so a row can tell
// which key is met first. Text that isn't valid JSON throws the parser's own exception here,
// before any normalising.
NationalMappings normalize(const char* json_text) {
  return normalize_national_mappings(ordered_json::parse(json_text));
}

// One row of the table below: expected is compared as a whole, so an extra code or group fails the
// row just as a missing one does.
struct Case {
  const char* name;
  const char* config;
  NationalMappings expected;
};

TEST(NationalMappings, ResolvesMergesAndBuildsGroups) {
  // In the euplus row, eu is the union of eude {4, 5} and eufr {6, 4}, giving {4, 5, 6}. The 9 and
  // 1 of euplus stay out although that code also begins with "eu".
  const Case cases[] = {
      {"keys reaching one code merge into a sorted distinct union",
       R"({"DE": [1, 2], "Germany": [2, 3]})",
       {{"eude", {1, 2, 3}}, {"eu", {1, 2, 3}}}},
      {"a code from one key keeps its order and repeats; its group is sorted and distinct",
       R"({"de": [5, 3, 3]})",
       {{"eude", {5, 3, 3}}, {"eu", {3, 5}}}},
      {"a third key merges into the merged list",
       R"({"de": [4], "eude": [2, 2], "Germany": [1]})",
       {{"eude", {1, 2, 4}}, {"eu", {1, 2, 4}}}},
      {"euplus stays out of the eu group",
       R"({"eude": [4, 5], "eufr": [6, 4], "EU+": [9, 1]})",
       {{"eude", {4, 5}}, {"eufr", {6, 4}}, {"euplus", {9, 1}}, {"eu", {4, 5, 6}}}},
      {"euplus alone builds no eu group", R"({"euplus": [3, 1]})", {{"euplus", {3, 1}}}},
      {"a group the configuration names keeps its own list",
       R"({"eude": [1], "eu": [7, 7]})",
       {{"eude", {1}}, {"eu", {7, 7}}}},
      {"a pass-through token with a group prefix joins the group",
       R"({"eurasia": [8], "eude": [1]})",
       {{"eurasia", {8}}, {"eude", {1}}, {"eu", {1, 8}}}},
      {"uk and gb are the nation ukuk, from which the uk group is built",
       R"({"uk": [2], "gb": [1], "Jersey": [3]})",
       {{"ukuk", {1, 2}}, {"ukje", {3}}, {"uk", {1, 2, 3}}}},
      {"ukraine belongs to exussr, not to uk",
       R"({"Ukraine": [4]})",
       {{"exussrua", {4}}, {"exussr", {4}}}},
      {"every group is built from its own prefix",
       R"({"ru": [1], "th": [2], "eg": [3], "nz": [4], "br": [5], "je": [6]})",
       {{"exussrru", {1}},
        {"asiath", {2}},
        {"africaeg", {3}},
        {"oceanianz", {4}},
        {"southamericabr", {5}},
        {"ukje", {6}},
        {"exussr", {1}},
        {"asia", {2}},
        {"africa", {3}},
        {"oceania", {4}},
        {"southamerica", {5}},
        {"uk", {6}}}},
      {"northamerica, china and the coarse codes build no group",
       R"({"us": [1], "hk": [2], "na": [3], "korea": [4], "univ": [5]})",
       {{"northamericaus", {1}}, {"chinahk", {2}}, {"na", {3}}, {"korea", {4}}, {"univ", {5}}}},
      {"the text key 7 stands for itself", R"({"7": [1]})", {{"7", {1}}}},
      {"an empty list is kept", R"({"de": []})", {{"eude", {}}}},
      {"no mappings", "{}", {}},
  };
  // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the name tells which
  // row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.config), c.expected) << c.name;
  }
}

// Plain json sorts its keys, so DE comes before Germany, while ordered_json meets Germany first.
// Both codes are reached by two keys, so their lists become sorted unions, {1, 2, 9} and {0, 3},
// whichever key comes first.
TEST(NationalMappings, SortedAndOrderedJsonGiveTheSameResult) {
  const char* config = R"({"Germany": [9, 2], "DE": [2, 1], "fr": [3, 3], "France": [0]})";
  EXPECT_EQ(normalize_national_mappings(nlohmann::json::parse(config)), normalize(config));
}

// Each text is valid JSON, so the TypeError comes from normalising and not from parsing. The last
// one, 2^64 - 1, is an integer but doesn't fit a signed 64-bit index.
TEST(NationalMappings, RefusesValuesThatAreNotListsOfIntegers) {
  const char* bad[] = {
      R"([["de", [1]]])",    R"({"de": 3})",
      R"({"de": "123"})",    R"({"de": null})",
      R"({"de": [1, 2.5]})", R"({"de": [1, "2"]})",
      R"({"de": [true]})",   R"({"de": [18446744073709551615]})",
  };
  for (const char* config : bad) {
    EXPECT_THROW((void)normalize(config), tavrin::TypeError) << config;
  }
  // The refusal concerns type and range, not sign: -1 and the largest signed 64-bit value, 2^63 -
  // 1, pass unchanged.
  EXPECT_EQ(normalize(R"({"de": [-1, 9223372036854775807]})").at("eude"),
            (tavrin::regions::RegionIndices{-1, 9223372036854775807}));
}

}  // namespace
