// Region switching without a model: a small vocabulary size and hand-made national mappings.
#include "recognition/region_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavrin::regions::available_regions;
using tavrin::regions::NationalMappings;
using tavrin::regions::RegionIndices;
using tavrin::regions::RegionSwitch;
using tavrin::regions::switch_region;

// Checks how switch_region turns a requested name into a region code and the vocabulary indices
// allowed for it, and how available_regions lists the codes. The cases share one small set of
// mappings and a vocabulary of six. A request whose resolved code has a mapping gets that index
// list, "univ" gets all indices, and other codes fall back to "univ" with a warning that goes to
// the given sink or to standard error.
constexpr std::size_t kVocabSize = 6;
// Must list 0 to kVocabSize - 1 in ascending order, since it is compared with the result for
// "univ"; change both together.
const RegionIndices kAll = {0, 1, 2, 3, 4, 5};

// As normalised: national codes, a coarse code and a built group.
const NationalMappings kMappings = {
    {"eude", {5, 3, 3}}, {"eu", {3, 4, 5}}, {"euplus", {3, 4}}, {"korea", {4}}, {"ukuk", {2}}};

// Collects warnings instead of printing them.
struct Warnings {
  std::vector<std::string> texts;
  tavrin::regions::RegionWarningSink sink() {
    // The returned function keeps a pointer to this object, so the Warnings must outlive each use
    // of its sink and must not be moved meanwhile.
    return [this](const std::string& text) { texts.push_back(text); };
  }
};

struct SwitchCase {
  std::string requested;
  std::string region;
  RegionIndices allowed;
  std::string verbose_message;
};

TEST(RegionSwitch, SelectsTheResolvedCodeOrUniv) {
  // The list {5, 3, 3} is unsorted and has a repeat on purpose of the check: it must come back
  // unchanged, and its message counts three entries although only two differ.
  const SwitchCase cases[] = {
      {"DE", "eude", {5, 3, 3}, "Region set to: eude (3 chars)"},
      {"Germany", "eude", {5, 3, 3}, "Region set to: eude (3 chars)"},
      {"deutschland", "eude", {5, 3, 3}, "Region set to: eude (3 chars)"},
      {"eude", "eude", {5, 3, 3}, "Region set to: eude (3 chars)"},
      {"EU+", "euplus", {3, 4}, "Region set to: euplus (2 chars)"},
      {"Europe Plus", "euplus", {3, 4}, "Region set to: euplus (2 chars)"},
      {"eu", "eu", {3, 4, 5}, "Region set to: eu (3 chars)"},
      {"GB", "ukuk", {2}, "Region set to: ukuk (1 chars)"},
      {"all", "univ", kAll, "Region set to: univ (all 6 chars)"},
      {"World", "univ", kAll, "Region set to: univ (all 6 chars)"},
      {"universal", "univ", kAll, "Region set to: univ (all 6 chars)"},
  };
  for (const auto& c : cases) {
    // A new collector for each case, so that a warning from one case cannot show up in the next.
    Warnings warnings;
    const RegionSwitch result = switch_region(c.requested, kMappings, kVocabSize, warnings.sink());
    EXPECT_EQ(result.region, c.region) << c.requested;
    EXPECT_EQ(result.allowed_indices, c.allowed) << c.requested;
    EXPECT_EQ(result.verbose_message, c.verbose_message) << c.requested;
    EXPECT_TRUE(warnings.texts.empty()) << c.requested;
  }
}

TEST(RegionSwitch, FallsBackToUnivWithTheWarning) {
  struct FallbackCase {
    std::string requested;
    std::string warning;
  };
  // Starts with the quote and bracket that close the resolved code, because each warning below
  // ends right after that code. The codes are listed in sorted order, although kMappings is
  // written with "eude" before "eu".
  const std::string tail =
      "') not available in this model. Falling back to 'univ' (all 6 chars). Available: "
      "['eu', 'eude', 'euplus', 'korea', 'ukuk', 'univ']";
  // The request is shown as given, spaces included, and the resolved code after it. " FR "
  // resolves to "eufr", a known region that still falls back because kMappings has no entry for
  // it.
  const FallbackCase cases[] = {
      {"narnia", "[OCR-V17] Region 'narnia' (resolved: 'narnia" + tail},
      {" FR ", "[OCR-V17] Region ' FR ' (resolved: 'eufr" + tail},
      {"", "[OCR-V17] Region '' (resolved: '" + tail},
      {"uk group", "[OCR-V17] Region 'uk group' (resolved: 'ukgroup" + tail},
  };
  for (const auto& c : cases) {
    Warnings warnings;
    const RegionSwitch result = switch_region(c.requested, kMappings, kVocabSize, warnings.sink());
    EXPECT_EQ(result.region, "univ");
    EXPECT_EQ(result.allowed_indices, kAll);
    EXPECT_EQ(result.verbose_message, std::nullopt) << "no verbose line after a fallback";
    // Comparing the whole vector also proves that the sink was called exactly once.
    EXPECT_EQ(warnings.texts, std::vector<std::string>{c.warning});
  }
}

TEST(RegionSwitch, WarnsOnStandardErrorWithoutASink) {
  // Capturing has to begin before the switch, or the warning would go to the real standard error
  // and the captured text would be empty.
  testing::internal::CaptureStderr();
  const RegionSwitch result = switch_region("cz", {}, 2, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[OCR-V17] Region 'cz' (resolved: 'eucz') not available in this model. Falling back "
            "to 'univ' (all 2 chars). Available: ['univ']\n");
  EXPECT_EQ(result.region, "univ");
  EXPECT_EQ(result.allowed_indices, (RegionIndices{0, 1}));
}

TEST(RegionSwitch, ASinkThatThrowsStopsTheSwitch) {
  // The Python binding's sink throws when warnings are turned into errors.
  const auto raising = [](const std::string& text) { throw std::runtime_error(text); };
  // "narnia" has no mapping, so the switch has to call the sink; a region that is available would
  // never reach the throw.
  EXPECT_THROW((void)switch_region("narnia", kMappings, kVocabSize, raising), std::runtime_error);
}

TEST(RegionSwitch, UnivOfAnEmptyVocabularyAllowsNothing) {
  const RegionSwitch result = switch_region("univ", {}, 0, {});
  EXPECT_EQ(result.region, "univ");
  EXPECT_TRUE(result.allowed_indices.empty());
  EXPECT_EQ(result.verbose_message, "Region set to: univ (all 0 chars)");
}

TEST(AvailableRegions, ListsCodesInCodePointOrderThenUniv) {
  EXPECT_EQ(available_regions({{"korea", {1}}, {"euplus", {2}}}),
            (std::vector<std::string>{"euplus", "korea", "univ"}));
  EXPECT_EQ(available_regions({}), std::vector<std::string>{"univ"});
  // Code-point order puts "Z" before "a" and a non-ASCII code after every ASCII one.
  EXPECT_EQ(available_regions({{"\xC3\xA9t\xC3\xA9", {}}, {"a", {}}, {"Z", {}}}),
            (std::vector<std::string>{"Z", "a", "\xC3\xA9t\xC3\xA9", "univ"}));
}

}  // namespace
