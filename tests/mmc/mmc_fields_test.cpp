// The fixed make/model/colour record built from a model's answer: defaults, text cleaning,
// confidence conversion, exact key matching; and the back-end contract's defaults.
#include "mmc/mmc_fields.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;

// Pins down the record that to_mmc builds from a model's parsed answer. Most tests pass small JSON
// answers through parse_json_text and then to_mmc, and compare single fields or the whole
// serialised text. The record has the same keys in the same order whatever the answer contains,
// with defaults where a key is absent. The last test covers what a back end inherits when it
// implements nothing but enrich.
TEST(MmcFields, EmptyAnswerGivesDefaultsInKeyOrder) {
  EXPECT_EQ(
      to_json_text(mmc::to_mmc(ordered_json::object())),
      R"({"mmc_make": "unknown", "mmc_make_conf": 0.0, "mmc_model": "unknown", )"
      R"("mmc_model_conf": 0.0, "mmc_color": "unknown", "mmc_color_conf": 0.0, )"
      R"("mmc_type": "unknown", "mmc_type_conf": 0.0, "mmc_plate": "", )"
      R"("mmc_plate_conf": 0.0, "mmc_plate_nation": "unknown", "mmc_plate_nation_conf": 0.0, )"
      R"("mmc_vehicle_side": "unknown", "mmc_vehicle_side_conf": 0.0})");
}

TEST(MmcFields, TextsAreCleanedAndKeysMatchedExactly) {
  struct Case {
    const char* answer;
    const char* key;
    ordered_json expected;
  };
  // CR and LF each become one space before the ends are trimmed, so "x\r\ny" gets two spaces while
  // "a\r\n" becomes "a". Spaces inside the text are kept. A key that is present but empty stays
  // empty; only a missing key gives "unknown". A null turns into the text "null".
  const std::vector<Case> cases = {
      {R"({"make": "a\r\n"})", "mmc_make", "a"},
      {R"({"make": "  Toyota \n"})", "mmc_make", "Toyota"},
      {R"({"make": "x\r\ny"})", "mmc_make", "x  y"},
      {R"({"make": "x\ny"})", "mmc_make", "x y"},
      {R"({"make": "two  words"})", "mmc_make", "two  words"},
      {R"({"make": ""})", "mmc_make", ""},
      {R"({"make": " \u00a0\u3000"})", "mmc_make", ""},
      {R"({"make": 5})", "mmc_make", "5"},
      {R"({"make": 1.5})", "mmc_make", "1.5"},
      {R"({"plate": null})", "mmc_plate", "null"},
      {R"({"Color": "red", "colour": "red", "mmc_color": "red"})", "mmc_color", "unknown"},
      {R"({"plate": " AB 12 "})", "mmc_plate", "AB 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto fields = mmc::to_mmc(parse_json_text(c.answer));
    // Seven values with a confidence each make 14 fields, whatever the answer contains.
    EXPECT_EQ(fields.size(), 14U);
    EXPECT_EQ(fields.at(c.key), c.expected);
  }
}

TEST(MmcFields, ConfidencesAreNumbersRoundedToTwoDecimals) {
  struct Case {
    const char* value;
    double expected;
  };
  // Values above 1 are kept, not limited: 1.7 stays 1.7 and 87 becomes 87.0. Text counts if it
  // reads as a decimal number, while hexadecimal text, NaN, infinity and other JSON types give
  // 0.0.
  const std::vector<Case> cases = {
      {R"("0.876")", 0.88}, {"0.876", 0.88},      {"1.7", 1.7},       {"87", 87.0},
      {R"(" 0.5 ")", 0.5},  {R"("+0.5")", 0.5},   {R"("1e-1")", 0.1}, {R"("abc")", 0.0},
      {R"("0x1p3")", 0.0},  {R"("")", 0.0},       {"null", 0.0},      {"true", 0.0},
      {"[0.5]", 0.0},       {R"({"v": 1})", 0.0}, {"NaN", 0.0},       {"Infinity", 0.0},
      {R"("nan")", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as raw JSON, so table entries meant as text carry their own quotes.
    const auto answer =
        parse_json_text(std::string(R"({"make_conf": )") + c.value + R"(, "model_conf": 0.5})");
    const auto fields = mmc::to_mmc(answer);
    EXPECT_TRUE(fields.at("mmc_make_conf").is_number_float());
    EXPECT_EQ(fields.at("mmc_make_conf").get<double>(), c.expected);
    EXPECT_EQ(fields.at("mmc_model_conf").get<double>(), 0.5);  // unaffected
  }
}

TEST(MmcFields, AnAnswerThatIsNotARecordFails) {
  for (const char* answer : {"[]", R"("make")", "null", "3"}) {
    SCOPED_TRACE(answer);
    EXPECT_THROW((void)mmc::to_mmc(parse_json_text(answer)), TypeError);
  }
}

TEST(MmcFields, BackEndsWithoutAServerCloseQuietlyAndHaveNoAddress) {
  // Only enrich is overridden, so close and server_url below are the base class's own versions.
  struct Minimal final : MMCBackend {
    MMCEnrichResult enrich(const cv::Mat&, const std::vector<MMCPlateQuery>&) override {
      return {};
    }
  } backend;
  backend.close();
  backend.close();
  EXPECT_EQ(backend.server_url(), "");
}

}  // namespace
}  // namespace tavrin
