// The request and answer records of the HTTP API.
#include "server/pipeline/models_schema.hpp"

#include <gtest/gtest.h>

#include "server/http/response.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// Checks the JSON form of the answer records and the validation of the request records, each in a
// test of its own with no shared state. An answer goes through to_json, which keeps unset fields
// as null, and then optionally through without_nulls. A request body goes through validate_record,
// which gives either a completed set of fields or a list of issues, and from_json turns such
// fields into a typed record.
TEST(ModelsSchema, EnvelopeKeepsEveryFieldInOrderAndDropsNullsOnlyWhenAsked) {
  DetectionResult plate;
  plate.plate_text = "RH983QD";
  plate.confidence = 97.5;
  plate.bbox = {10, 20, 110, 60};
  plate.detection_confidence = 88.0;
  plate.mmc_make = "Volvo";
  plate.mmc_make_conf = 0.91;
  ANPRResponse envelope;
  envelope.success = true;
  envelope.detection_id = 7;
  envelope.timestamp = "2026-01-02T03:04:05";
  envelope.results = {plate};
  envelope.processing_sec = 0.125;
  const Json full = envelope.to_json();
  // ordered_json iterates in insertion order, so comparing the list of keys catches a field that
  // moved as well as one that is missing.
  std::vector<std::string> keys;
  for (const auto& [key, value] : full.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"success", "detection_id", "timestamp", "results",
                                      "processing_sec", "detector_sec", "ocr_sec", "mmc_model_sec",
                                      "mmc_request_sec", "mmc_daily_limit", "mmc_calls_today",
                                      "mmc_request_id", "mmc_error", "error"}));
  EXPECT_TRUE(full["error"].is_null());
  // The plate has 18 fields, though only six were set above; the others are still written.
  EXPECT_EQ(full["results"][0].size(), 18u);
  EXPECT_EQ(full["results"][0]["bbox"], Json::array({10, 20, 110, 60}));

  const Json dropped = http::without_nulls(full);
  // Seven of the fourteen keys remain: the five assigned above and two more whose value is not
  // null even when unset.
  EXPECT_EQ(dropped.size(), 7u);
  // Nulls are also removed inside the list of results, where the plate shrinks from 18 fields to
  // the six that were set.
  EXPECT_EQ(dropped["results"][0], (Json{{"plate_text", "RH983QD"},
                                         {"confidence", 97.5},
                                         {"bbox", {10, 20, 110, 60}},
                                         {"detection_confidence", 88.0},
                                         {"mmc_make", "Volvo"},
                                         {"mmc_make_conf", 0.91}}));
}

TEST(ModelsSchema, RequestRecordsFromJsonBodies) {
  struct Case {
    const http::RecordSchema* schema;
    Json body;
    Json fields;             // null: refused
    std::string issue_type;  // of the first issue when refused
  };
  const auto& base64 = Base64ImageRequest::schema();
  const auto& watch = WatchlistItem::schema();
  // A missing region is filled in as null and a missing label as empty text, while a missing image
  // or plate is refused. A null image or a numeric region has the wrong type and is not converted.
  // The fields follow the order of the schema, not of the body: region before image comes back as
  // image, then region.
  const std::vector<Case> cases = {
      {&base64, {{"image", "aGk="}}, {{"image", "aGk="}, {"region", nullptr}}, ""},
      {&base64,
       {{"image", "aGk="}, {"region", nullptr}},
       {{"image", "aGk="}, {"region", nullptr}},
       ""},
      {&base64, {{"region", "kr"}, {"image", "aGk="}}, {{"image", "aGk="}, {"region", "kr"}}, ""},
      {&base64, {{"region", "kr"}}, nullptr, "missing"},
      {&base64, {{"image", nullptr}}, nullptr, "string_type"},
      {&base64, {{"image", "x"}, {"region", 5}}, nullptr, "string_type"},
      {&watch, {{"plate", "AB 123"}}, {{"plate", "AB 123"}, {"label", ""}}, ""},
      {&watch,
       {{"plate", "AB 123"}, {"label", "stolen"}},
       {{"plate", "AB 123"}, {"label", "stolen"}},
       ""},
      {&watch, {{"label", "x"}}, nullptr, "missing"},
  };
  for (const auto& c : cases) {
    // A new list for each case, so the first issue belongs to the body being tested.
    std::vector<http::ValidationIssue> issues;
    const Json fields = http::validate_record(*c.schema, c.body, Json::array({"body"}), issues);
    if (c.fields.is_null()) {
      // Asserted rather than expected, because the next check reads issues[0].
      ASSERT_FALSE(issues.empty()) << c.body.dump();
      EXPECT_EQ(issues[0].type, c.issue_type) << c.body.dump();
    } else {
      EXPECT_TRUE(issues.empty()) << c.body.dump();
      EXPECT_EQ(fields, c.fields);
    }
  }
  // from_json is given the completed form, with region present as null, and turns that null into
  // an empty optional.
  const auto request = Base64ImageRequest::from_json({{"image", "aGk="}, {"region", nullptr}});
  EXPECT_EQ(request.image, "aGk=");
  EXPECT_FALSE(request.region);
  EXPECT_EQ(WatchlistItem::from_json({{"plate", "X"}, {"label", ""}}).label, "");
}

}  // namespace
}  // namespace tavrin::server
