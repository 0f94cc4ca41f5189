// The recognition envelope made from a pipeline result: which plate keys it carries over,
// rounding, the make/model/colour figures, refused value kinds, and the failed envelope.
#include "server/pipeline/recognition_envelope.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.hpp"
#include "server/http/response.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// Builds pipeline results by hand and checks the JSON that build_response and error_response make
// of them. This helper fixes the text, box and detection confidence, so a test varies only the
// reading confidence and the make/model/colour fields. to_json writes absent values as nulls, and
// without_nulls then strips them, which is why the same plate is counted in both forms.
PlateResult plate(Json ocr_conf, Json mmc = Json::object()) {
  PlateResult result;
  result.ocr = "AB123";
  result.ocr_conf = std::move(ocr_conf);
  result.ltrb = {10, 20, 110, 50};
  result.ltrb_conf = 87;
  result.mmc = std::move(mmc);
  return result;
}

TEST(RecognitionEnvelope, CarriesThePlatesKnownFieldsAndRoundsTheTimings) {
  PipelineResult result;
  result.detection_id = 7;
  result.processing_sec = 0.1234;
  result.detector_sec = 0.0456;
  result.ocr_sec = 0.002;
  // The first plate mixes a null field and an unknown one, "mmc_wheels", with two ordinary fields;
  // only the ordinary ones survive below.
  result.results = {plate(62.5, {{"mmc_make", "Skoda"}, {"mmc_make_conf", 0.9},
                                 {"mmc_color", nullptr}, {"mmc_wheels", "four"}}),
                    plate(87)};
  result.meta = {{"mmc_daily_limit", 100.0}, {"mmc_error", "quota used up"}};

  const Json written = http::without_nulls(build_response(result).to_json());
  EXPECT_EQ(written.at("success"), true);
  EXPECT_EQ(written.at("detection_id"), 7);
  EXPECT_EQ(written.at("processing_sec"), 0.123);
  EXPECT_EQ(written.at("detector_sec"), 0.046);
  // A whole-valued 100.0 is accepted for a count, whereas 2.5 is refused in the next test.
  EXPECT_EQ(written.at("mmc_daily_limit"), 100);
  EXPECT_EQ(written.at("mmc_error"), "quota used up");
  EXPECT_FALSE(written.contains("error"));
  EXPECT_EQ(written.at("results")[0],
            Json({{"plate_text", "AB123"}, {"confidence", 62.5}, {"bbox", {10, 20, 110, 50}},
                  {"detection_confidence", 87.0}, {"mmc_make", "Skoda"}, {"mmc_make_conf", 0.9}}));
  EXPECT_EQ(written.at("results")[1].size(), 4U);
  // Four reading keys plus fourteen make/model/colour keys that are null for this plate.
  EXPECT_EQ(build_response(result).to_json().at("results")[1].size(), 18U);  // nulls kept
  // The six-digit fraction is optional in the pattern, so a timestamp on a full second also
  // passes.
  EXPECT_TRUE(std::regex_match(written.at("timestamp").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
}

TEST(RecognitionEnvelope, RefusesValuesOfTheWrongKind) {
  PipelineResult result;
  result.results = {plate(90, {{"mmc_make", 5}})};
  EXPECT_THROW((void)build_response(result), TypeError);
  result.results = {plate("high")};
  EXPECT_THROW((void)build_response(result), TypeError);
  // Emptied so that the bad figure in meta is the only possible cause of the TypeError.
  result.results = {};
  result.meta = {{"mmc_calls_today", 2.5}};
  EXPECT_THROW((void)build_response(result), TypeError);
}

TEST(RecognitionEnvelope, TheFailedEnvelopeKeepsAnEmptyErrorText) {
  const Json written = http::without_nulls(error_response("").to_json());
  EXPECT_EQ(written.size(), 7U) << written.dump();
  EXPECT_EQ(written.at("success"), false);
  // An empty string is not null, so it must survive without_nulls; a failed envelope keeps its
  // "error" key even without a text.
  EXPECT_EQ(written.at("error"), "");
  EXPECT_EQ(written.at("results"), Json::array());
  EXPECT_EQ(written.at("ocr_sec"), 0.0);
}

}  // namespace
}  // namespace tavrin::server
