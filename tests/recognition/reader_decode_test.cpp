/*
 * Checks that decode_greedy turns a flat array of class scores, one row per step, into a text and
 * a whole-number confidence. A table of small hand-made rows pins down each rule: the region mask,
 * ties, the end index, skipped classes and scores that are not finite. Two wider tests compare the
 * decoder with stored reference results and with literal_decode, a plain version of the same rule
 * run on random rows. The softmax that both decoders' expectations rest on has a test of its own
 * at the end.
 */
#include "recognition/reader_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands in
// tavrin and not in the unnamed namespace of the tests.
void PrintTo(const PlateReading& reading, std::ostream* out) {
  *out << '"' << reading.text << "\" " << reading.confidence;
}
}  // namespace tavrin

namespace tavrin::reader {
namespace {

// The positions matter: index 3 ends a reading, 0 and 1 add no text, and the characters start at
// 4. The table below refers to classes by these positions.
const std::vector<std::string> kVocab = {"<pad>", "<s>", "<unk>", "</s>", "A", "B", "C", "7", "DE"};
// Equal to the size of kVocab, so by default each class has an entry. One table case passes 10 to
// get a class without one.
constexpr std::size_t kClasses = 9;
constexpr float kNever = -200.0F;               // exp(-200) is 0 in single precision
const float kOneNinth = std::log(1.0F / 9.0F);  // beside a 0 score: 0.9 against 0.1
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One step's scores: every class at `rest` except the listed ones.
std::vector<float> step(std::initializer_list<std::pair<int, float>> scores, float rest = 0.0F,
                        std::size_t classes = kClasses) {
  std::vector<float> row(classes, rest);
  // The index is not checked, so `classes` must exceed each listed index; that is why the case
  // scoring class 9 asks for rows of 10.
  for (const auto& [index, score] : scores) row[static_cast<std::size_t>(index)] = score;
  return row;
}

// The mask that allows everything: indices 0 up to size - 1.
std::vector<std::int64_t> univ(std::size_t size = kVocab.size()) {
  std::vector<std::int64_t> all(size);
  std::iota(all.begin(), all.end(), 0);
  return all;
}

struct DecodeCase {
  const char* name;
  std::vector<std::vector<float>> steps;
  std::vector<std::int64_t> allowed;
  PlateReading expected;
};

PlateReading decode(const DecodeCase& c) {
  std::vector<float> flat;
  // decode_greedy expects the rows back to back, so all rows of a case need the same length.
  for (const auto& row : c.steps) flat.insert(flat.end(), row.begin(), row.end());
  // Without steps there is no first row to take the width from.
  const std::size_t classes = c.steps.empty() ? kClasses : c.steps.front().size();
  return decode_greedy(flat, c.steps.size(), classes, c.allowed, kVocab);
}

// Confidence is the product of the winning shares, times 100, cut to a whole number. With four
// classes at score 0 and the rest at kNever, each share is 0.25 and the lowest index, 3, wins:
// empty text, 25. Five steps of 0.9 give 0.59049, so 59.
TEST(ReaderDecode, HandMadeLogitsTable) {
  // Renormalising by example: scores 2 and 1 give class 4 a share of 0.731 under the full mask.
  // Its next share is 0.993, and the product 0.726 reads as 72. With {5, 3} allowed, class 5 is
  // the only one left with any share, so it is divided by itself and becomes 1.
  const std::vector<DecodeCase> cases = {
      {"stops at the end index",
       {step({{4, 20}}), step({{5, 20}}), step({{3, 20}}), step({{6, 20}})},
       univ(),
       {"AB", 100}},
      {"end first: empty text keeps the end probability",
       {step({{3, 0}, {4, 0}, {5, 0}, {6, 0}}, kNever), step({{4, 20}})},
       univ(),
       {"", 25}},
      {"skipped classes add no text",
       {step({{1, 20}}), step({{0, 20}}), step({{4, 20}}), step({{3, 20}})},
       univ(),
       {"A", 100}},
      {"the same class twice is written twice",
       {step({{4, 20}}), step({{4, 20}}), step({{3, 20}})},
       univ(),
       {"AA", 100}},
      {"uniform over the allowed ones picks the lowest; no end index: all steps",
       {step({}), step({})},
       {7, 5},
       {"BB", 25}},
      {"the mask changes the winner and renormalises",
       {step({{4, 2}, {5, 1}}, kNever), step({{4, 5}, {3, 0}}, kNever)},
       {5, 3},
       {"B", 100}},
      {"univ keeps every class, special ones included",
       {step({{4, 2}, {5, 1}}, kNever), step({{4, 5}, {3, 0}}, kNever)},
       univ(),
       {"AA", 72}},
      {"allowed indices beyond the output: unmasked",
       {step({{4, 0}, {5, 0}}, kNever), step({{3, 20}})},
       {9, 12},
       {"A", 50}},
      {"allowed indices without probability: unmasked",
       {step({{4, 0}, {5, 0}}, kNever), step({{3, 20}}, kNever)},
       {6},
       {"A", 50}},
      {"masked ties keep the end index",
       {step({{3, 0}, {4, 0}, {5, 0}, {6, 0}}, kNever)},
       {5, 4, 3},
       {"", 33}},
      {"five steps of 0.9 give 59",
       {step({{4, 0}, {8, kOneNinth}}, kNever), step({{5, 0}, {8, kOneNinth}}, kNever),
        step({{6, 0}, {8, kOneNinth}}, kNever), step({{7, 0}, {8, kOneNinth}}, kNever),
        step({{3, 0}, {8, kOneNinth}}, kNever)},
       univ(),
       {"ABC7", 59}},
      {"0.9999 is truncated to 99",
       {step({{3, 0}, {4, std::log(1.0F / 9999.0F)}}, kNever)},
       univ(),
       {"", 99}},
      {"classes beyond the vocabulary are dropped",
       {step({{9, 20}}, 0, 10), step({{4, 20}}, 0, 10), step({{3, 20}}, 0, 10)},
       univ(10),
       {"A", 100}},
      {"a vocabulary entry may hold several characters",
       {step({{8, 20}}), step({{3, 20}})},
       univ(),
       {"DE", 100}},
      {"no steps", {}, univ(), {"", 100}},
      {"-infinity is a probability of 0",
       {step({{4, 0}, {5, -kInf}}, -kInf), step({{3, 0}}, -kInf)},
       univ(),
       {"A", 100}},
      {"a NaN step reads nothing and leaves no confidence",
       {step({{4, 20}}), step({{5, kNaN}}), step({{6, 20}}), step({{3, 20}})},
       univ(),
       {"AC", 0}},
      {"a NaN first score, +infinity and only -infinity alike",
       {step({{0, kNaN}, {4, 20}}), step({{5, kInf}}), step({{7, 20}}), step({}, -kInf),
        step({{3, 20}})},
       {7, 5, 3},
       {"7", 0}},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode(c), c.expected) << c.name;
  }
}

// The masked distribution is the shares over their sum, rounded: two different shares can
// round to one quotient, and then the lower index wins, as for any tie.
TEST(ReaderDecode, SharesThatRoundToOneQuotientGoToTheLowerIndex) {
  // Hexadecimal literals fix the exact bits of the scores; a rounded decimal could lose the
  // one-step difference between classes 4 and 5 that the test depends on.
  const std::vector<float> row =
      step({{3, -0x1.5b71d6p-3F}, {4, -0x1p-24F}, {5, 0.0F}}, -0x1.7cbcp+0F);
  const std::vector<std::int64_t> allowed = {3, 4, 5};
  std::vector<float> p(kClasses);
  softmax(row, p);
  // The two ASSERTs establish the premise. If softmax rounded differently here, the reading below
  // would prove nothing, so the test stops.
  ASSERT_LT(p[4], p[5]);  // "B" is likelier than "A" ...
  // Summed in double and rounded to float once, as literal_decode does for its mass.
  const auto mass = static_cast<float>(double{p[3]} + double{p[4]} + double{p[5]});
  ASSERT_EQ(p[4] / mass, p[5] / mass);  // ... but not once the mask renormalises them
  // The shares stand at about 0.844 : 1 : 1, so the winner holds 1 / 2.844 = 0.3516, hence 35.
  // Picking the largest share before the division would read "B".
  EXPECT_EQ(decode_greedy(row, 1, kClasses, allowed, kVocab), (PlateReading{"A", 35}));
}

// Random scores decoded by the fixture script's single-precision numpy reference.
TEST(ReaderDecode, AgreesWithTheNumpyReference) {
  std::ifstream in(std::string(TAVRIN_FIXTURE_DIR) + "/reader/decode_cases.json");
  const auto fixture = nlohmann::json::parse(in);
  const auto vocab = fixture.at("vocab").get<std::vector<std::string>>();
  const auto classes = fixture.at("classes").get<std::size_t>();
  int index = 0;
  for (const auto& c : fixture.at("cases")) {
    std::vector<float> flat;
    for (const auto& row : c.at("scores")) {
      for (const auto& value : row) flat.push_back(value.get<float>());
    }
    const auto allowed = c.at("allowed").get<std::vector<std::int64_t>>();
    const PlateReading expected{c.at("text").get<std::string>(), c.at("confidence").get<int>()};
    // The fixture does not state the number of steps; it follows from the flat length divided by
    // the classes.
    EXPECT_EQ(decode_greedy(flat, flat.size() / classes, classes, allowed, vocab), expected)
        << "case " << index;
    ++index;
  }
  // Guards against a fixture that has lost cases, since an empty list would otherwise pass without
  // a single comparison.
  EXPECT_EQ(index, 80);
}

// The decoding rule taken literally, step by step over whole rows: softmax, masked copy,
// renormalisation, first largest. The decoder skips work this does; the results must agree.
PlateReading literal_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                            std::span<const std::int64_t> allowed,
                            std::span<const std::string> vocab) {
  std::vector<float> probabilities(classes);
  std::vector<float> masked(classes);
  std::vector<int> chosen;
  // The neutral start of the product, which also makes a reading of no steps come out at 100.
  float confidence = 1.0F;
  for (std::size_t step = 0; step < steps; ++step) {
    softmax(scores.subspan(step * classes, classes), probabilities);
    if (std::any_of(probabilities.begin(), probabilities.end(),
                    [](float p) { return std::isnan(p); })) {
      confidence = 0.0F;  // no probabilities: no character, no confidence
      // Later steps are still read for text, but the product stays at 0.
      continue;
    }
    std::fill(masked.begin(), masked.end(), 0.0F);
    for (const std::int64_t index : allowed) {
      // The sign is tested before the cast, because -2 as std::size_t would be a huge number. A
      // repeated index just writes the same share again, so it is not counted twice in the mass.
      if (index >= 0 && static_cast<std::size_t>(index) < classes) {
        masked[static_cast<std::size_t>(index)] = probabilities[static_cast<std::size_t>(index)];
      }
    }
    const auto mass = static_cast<float>(std::accumulate(masked.begin(), masked.end(), 0.0));
    std::span<const float> distribution = probabilities;
    // A mask that leaves no mass, being empty, out of range or without probability, is ignored for
    // this step, and the full distribution decides.
    if (mass > 0.0F) {
      for (float& value : masked) value /= mass;
      distribution = masked;
    }
    // max_element returns the first of equal values, which gives ties to the lowest index.
    const auto best = std::max_element(distribution.begin(), distribution.end());
    const auto index = static_cast<int>(best - distribution.begin());
    // Multiplied before the checks below, so the end index and the skipped classes count towards
    // the confidence too.
    confidence *= *best;
    if (index == kEndIndex) break;
    if (index >= kFirstTextIndex) chosen.push_back(index);
  }
  return {decode_indices(chosen, vocab),
          static_cast<int>(std::trunc(static_cast<double>(confidence) * 100.0))};
}

TEST(ReaderDecode, AgreesWithTheLiteralRuleOnRandomRows) {
  constexpr std::size_t kSteps = 16;
  constexpr std::size_t kWide = 277;
  std::vector<std::string> vocab(kWide);
  // The first four entries are empty; the others are single printable characters from '!' to 'z'.
  for (std::size_t i = 0; i < kWide; ++i)
    vocab[i] = i < 4 ? "" : std::string(1, char('!' + i % 90));
  std::vector<std::int64_t> every(kWide);
  std::iota(every.begin(), every.end(), 0);
  std::vector<std::int64_t> digits_and_end = {3};
  for (std::int64_t i = 4; i < 14; ++i) digits_and_end.push_back(i);
  // In turn: all classes, a small set with the end index, an unsorted list with a duplicate, a
  // negative and a too large index, an empty mask, classes that give no text, and the last class
  // alone.
  const std::vector<std::vector<std::int64_t>> masks = {
      every, digits_and_end, {40, 3, 7, 7, -2, 900, 12, 5}, {}, {0, 1, 2}, {276}};
  // The fixed seed repeats the same scores from run to run with the same library.
  std::mt19937 random(11);
  int agreed = 0;
  // From nearly uniform rows to rows so steep that many shares underflow to 0, which lets a narrow
  // mask end up without mass.
  for (const float spread : {0.5F, 6.0F, 40.0F}) {
    std::normal_distribution<float> logit(0.0F, spread);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<float> scores(kSteps * kWide);
      for (float& value : scores) value = logit(random);
      // The offsets pick a step: kWide + 5 is class 5 of step 1, and 2 * kWide + 9 below is class
      // 9 of step 2. Bad values at different steps show that reading goes on after them.
      if (trial % 10 == 1) scores[kWide + 5] = std::numeric_limits<float>::infinity();
      if (trial % 10 == 2) scores[0] = std::numeric_limits<float>::quiet_NaN();
      if (trial % 10 == 4) scores[2 * kWide + 9] = std::numeric_limits<float>::quiet_NaN();
      if (trial % 10 == 3) std::fill(scores.begin(), scores.begin() + kWide, -200.0F);
      for (const auto& mask : masks) {
        const PlateReading expected = literal_decode(scores, kSteps, kWide, mask, vocab);
        EXPECT_EQ(decode_greedy(scores, kSteps, kWide, mask, vocab), expected)
            << "spread " << spread << ", trial " << trial << ", mask of " << mask.size();
        // Counts comparisons made, whatever their outcome; the total of 720 shows that no loop was
        // skipped.
        ++agreed;
      }
    }
  }
  EXPECT_EQ(agreed, 3 * 40 * 6);
}

// exp(1000) overflows a float, so finite results require the scores to be shifted before
// exponentiation. The ratio of the first two shares must still be e, from their difference of 1.
TEST(ReaderDecode, SoftmaxIsShiftInvariantAndSumsToOne) {
  const std::vector<float> scores = {1000.0F, 1001.0F, 999.0F};
  std::vector<float> probabilities(scores.size());
  softmax(scores, probabilities);
  EXPECT_NEAR(probabilities[0] + probabilities[1] + probabilities[2], 1.0F, 1e-6F);
  EXPECT_NEAR(probabilities[1] / probabilities[0], std::exp(1.0F), 1e-4F);
  EXPECT_GT(probabilities[2], 0.0F);
}

}  // namespace
}  // namespace tavrin::reader
