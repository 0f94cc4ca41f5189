// The shipped reader configurations against the region table: every region a caller can name
// selects its own character list, so no choice falls back to "univ" with a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "recognition/national_mappings.hpp"
#include "recognition/reader_config.hpp"
#include "recognition/region_mapping.hpp"
#include "recognition/region_state.hpp"

namespace {

using tavrin::regions::NationalMappings;
using tavrin::regions::switch_region;

const std::filesystem::path kModels = std::filesystem::path(TAVRIN_SOURCE_DIR) / "models";

struct Shipped {
  tavrin::reader::ReaderConfig config;
  NationalMappings mappings;
};

Shipped load(const std::string& name) {
  Shipped shipped{tavrin::reader::load_reader_config(kModels / name), {}};
  shipped.mappings =
      tavrin::regions::detail::normalize_national_mappings(shipped.config.national_mappings);
  return shipped;
}

// The characters a region allows, in vocabulary order, without the end marker.
std::string characters(const Shipped& shipped, const std::string& region) {
  std::string text;
  for (const auto index :
       switch_region(region, shipped.mappings, shipped.config.vocab.size(), {}).allowed_indices) {
    text += shipped.config.vocab.at(static_cast<std::size_t>(index));
  }
  return text;
}

class ShippedRegionSets : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedRegionSets, EveryNameTheTableResolvesSelectsItsOwnList) {
  const Shipped shipped = load(GetParam());
  const std::size_t vocab_size = shipped.config.vocab.size();
  std::vector<std::string> warnings;
  const auto sink = [&warnings](const std::string& text) { warnings.push_back(text); };

  // Every alias of the table: country codes, names and the groups the server offers, each
  // by its alias and by the internal code it resolves to.
  for (const auto& entry : tavrin::REGION_MAPPING) {
    const std::string code(entry.code);
    const auto chosen = switch_region(code, shipped.mappings, vocab_size, sink);
    EXPECT_EQ(chosen.region, code);
    EXPECT_EQ(switch_region(entry.alias, shipped.mappings, vocab_size, sink).region, code);
    if (code == "univ") continue;
    EXPECT_TRUE(std::ranges::find(chosen.allowed_indices, 3) != chosen.allowed_indices.end())
        << code << " lacks the end index";
    EXPECT_GT(chosen.allowed_indices.size(), 1U) << code << " allows no character";
    EXPECT_TRUE(std::ranges::all_of(chosen.allowed_indices, [](auto i) { return i >= 3; }))
        << code << " allows a special index";
    EXPECT_TRUE(std::ranges::all_of(chosen.allowed_indices, [&](auto i) {
      return std::cmp_less(i, vocab_size);
    })) << code;
  }
  ASSERT_TRUE(warnings.empty()) << warnings.size() << " warnings, the first: " << warnings.front();

  // A name the table does not know still falls back, with the warning.
  EXPECT_EQ(switch_region("narnia", shipped.mappings, vocab_size, sink).region, "univ");
  EXPECT_EQ(warnings.size(), 1U);
}

TEST_P(ShippedRegionSets, RegionsAllowTheCharactersTheirPlatesCarry) {
  const Shipped shipped = load(GetParam());
  const std::string digits = "0123456789";
  const struct {
    const char* region;
    std::string characters;
  } cases[] = {
      {"ru", digits + "ABCEHKMOPTXY"},  // the Latin-looking Cyrillic letters only
      {"ua", digits + "ABCEHIKMOPTX"},
      {"lt", digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"israel", digits},
      {"exussr", digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"asia", digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"africa", digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"eu", characters(shipped, "euplus")},
      {"de", digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜ"},
  };
  for (const auto& c : cases) EXPECT_EQ(characters(shipped, c.region), c.characters) << c.region;
}

INSTANTIATE_TEST_SUITE_P(BothModels, ShippedRegionSets,
                         ::testing::Values("tavrin_anpr_r_v17_fp32_config.dat",
                                           "tavrin_anpr_r_v17_int8_config.dat"));

}  // namespace
