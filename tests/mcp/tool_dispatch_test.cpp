// The tools' answers over the server's own state and a real store in a temporary folder.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/url_guard.hpp"
#include "mcp/tool_dispatch.hpp"
#include "server/pipeline/process_image.hpp"
#include "server/state/executor.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/server_state.hpp"
#include "support/fake_image_host.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::mcp {
namespace {

// ocr_conf is Json, not a number type, so that a test can choose between an integer and a real,
// which are formatted differently.
PlateResult plate(std::string text, Json ocr_conf, int ltrb_conf) {
  PlateResult result;
  result.ocr = std::move(text);
  result.ocr_conf = std::move(ocr_conf);
  result.ltrb = {10, 20, 110, 60};
  result.ltrb_conf = ltrb_conf;
  return result;
}

// Confidences are rounded to two decimals and times to one, after turning seconds into
// milliseconds: 87.456 becomes 87.46, 0.125 becomes 0.12 and 0.01234 s becomes 12.3 ms. Integers
// stay integers. A plate with empty text still counts, and the detection id is not passed on.
TEST(FormatDetection, RoundsRealsKeepsIntegersAndOrdersTheKeys) {
  server::PipelineResult result;
  result.detection_id = 12;
  result.results = {plate("RH983QD", 97, 88), plate("", 0.125, 40), plate("AB1", 87.456, 91)};
  result.processing_sec = 0.0456;
  result.detector_sec = 0.01234;
  result.ocr_sec = 0.00025;  // 0.25 ms: the half goes to the even neighbour
  EXPECT_EQ(format_detection(result).dump(),
            R"({"plates":[)"
            R"({"plate_text":"RH983QD","confidence":97,"detection_confidence":88,"bbox":[10,20,110,60]},)"
            R"({"plate_text":"","confidence":0.12,"detection_confidence":40,"bbox":[10,20,110,60]},)"
            R"({"plate_text":"AB1","confidence":87.46,"detection_confidence":91,"bbox":[10,20,110,60]}],)"
            R"("count":3,"processing_time_ms":45.6,"detector_time_ms":12.3,"ocr_time_ms":0.2})");

  // Times stay reals at zero, written 0.0 and not 0.
  EXPECT_EQ(format_detection(server::PipelineResult{}).dump(),
            R"({"plates":[],"count":0,"processing_time_ms":0.0,"detector_time_ms":0.0,"ocr_time_ms":0.0})");
}

class Tools : public ::testing::Test {
 protected:
  void SetUp() override { clear_state(); }
  void TearDown() override { clear_state(); }
  // The state is shared by the whole process, so it is emptied both before and after a test:
  // neither leftovers of earlier tests nor this test's store may leak. Clearing in TearDown also
  // lets go of the store before dir_ is destroyed.
  static void clear_state() {
    server::state().db.store(nullptr);
    server::health_monitor().store(nullptr);
  }

  // A store holding `count` recognitions, in force in the state.
  std::shared_ptr<ANPRDatabase> store_with(int count) {
    auto db = std::make_shared<ANPRDatabase>(dir_.path() / "history.db");
    // The plates are named P0, P1 and so on in the order they are added, which lets a test tell
    // the newest record by its text.
    for (int i = 0; i < count; ++i) {
      (void)db->add_detection({"P" + std::to_string(i)}, Json::array({90}), Json::array({Json::array({1, 2, 3, 4})}),
                              0.1, 0.05, 0.04);
    }
    server::state().db.store(db);
    return db;
  }

  testing::TempDir dir_{"tavrin-mcp-tools"};
};

TEST_F(Tools, HistoryLimitIsAnIntegerKeptWithinBounds) {
  EXPECT_EQ(dispatch_tool("get_history", Json::object()), Json::array()) << "no store: empty";

  // 25 records are more than the default limit of 20, so the default shows in the size.
  store_with(25);
  EXPECT_EQ(dispatch_tool("get_history", Json::object()).size(), 20u);
  // With 25 records the last one added is P24, so a limit of 1 must return the newest and not the
  // oldest.
  const Json newest = dispatch_tool("get_history", {{"limit", 1}});
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["plates"], Json::array({"P24"}));
  EXPECT_EQ(newest[0]["processing_time"], 0.1);

  // Limits below 1 are raised to 1, and 1000 returns all 25 records. 2^63 does not fit a signed
  // 64-bit integer: read as one it would turn negative and give a single record, so the expected
  // 25 shows that it is treated as large.
  const struct {
    Json limit;
    std::size_t records;
  } kept[] = {{-1, 1}, {0, 1}, {3, 3}, {1000, 25}, {Json(std::uint64_t{1} << 63), 25}};
  for (const auto& row : kept) {
    EXPECT_EQ(dispatch_tool("get_history", {{"limit", row.limit}}).size(), row.records) << row.limit;
  }
  // Only integers are taken: 5.0 is refused although it is whole, true is not read as 1, and an
  // explicit null is not the same as leaving the limit out.
  for (const Json& refused : {Json("5"), Json(5.0), Json(true), Json(nullptr), Json::array({5})}) {
    EXPECT_THROW((void)dispatch_tool("get_history", {{"limit", refused}}), TypeError) << refused;
  }
}

TEST_F(Tools, StatusReportsTheStateInItsKeyOrder) {
  const Json status = dispatch_tool("server_status", Json::object());
  // Collected by walking the object, because comparing lists checks the order as well as the
  // names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "sdk_version", "models_loaded", "uptime_seconds",
                                            "requests_served", "errors", "detector_version",
                                            "ocr_version", "region"}));
  // clear_state leaves neither a health monitor nor a store, and no models are loaded, so the
  // status is degraded.
  EXPECT_EQ(status["status"], "degraded");
  EXPECT_EQ(status["models_loaded"], false);
  EXPECT_EQ(status["sdk_version"], server::pkg_version());
  EXPECT_TRUE(status["uptime_seconds"].is_number_float());

  // The health key exists only while a monitor is stored; it comes tenth, after the nine keys
  // above.
  server::health_monitor().store(std::make_shared<server::HealthMonitor>(server::state().config));
  const Json with_health = dispatch_tool("server_status", Json::object());
  EXPECT_EQ(with_health.size(), 10u);
  EXPECT_EQ(std::prev(with_health.end()).key(), "health");
  EXPECT_EQ(with_health["health"]["model_loaded"], false);
}

TEST_F(Tools, RegionsAreTheSixCodesAndUnknownNamesFail) {
  // An argument the tool does not know is ignored. The value dumps without spaces here, whereas
  // the text built by call_tool_handler has them.
  EXPECT_EQ(dispatch_tool("list_regions", {{"x", 1}}).dump(),
            R"({"major_regions":["euplus","na","korea","china","japan","univ"]})");
  try {
    (void)dispatch_tool("List_regions", Json::object());
    ADD_FAILURE() << "a name compared without case";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Unknown tool: List_regions");
  }
}

// The failure text of a tool call, "" when it answered.
std::string failure_of(const std::string& name, const Json& arguments) {
  // An empty return means success, so a check for "not empty" asserts only that the call failed
  // and leaves the wording open.
  try {
    (void)dispatch_tool(name, arguments);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Without models, on a worker pool, with "images.test" standing for a fake image host on
// 127.0.0.1 (the only address a fetch may reach). Recognitions themselves are read through
// the real program's models in mcp_tools.test.mjs.
class RecognitionTools : public ::testing::Test {
 protected:
  // With both models absent the pipeline refuses each image it receives. kModelsNotLoaded
  // therefore marks that arguments, decoding and any fetch before it succeeded.
  RecognitionTools() {
    server::executor().replace(1);
    server::state().detector.store(nullptr);
    server::state().ocr.store(nullptr);
    // resolve replaces the name lookup, so no real DNS is asked: one name leads to the loopback
    // address and others to no address at all. allows then admits that address, which the fake
    // host needs to be reachable.
    server::state().image_address_rules.set(
        {.resolve = [](const std::string& host) {
           return host == "images.test" ? std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")}
                                        : std::vector<IpAddress>{};
         },
         .allows = [](const IpAddress& address) { return address == *IpAddress::parse("127.0.0.1"); }});
  }
  // The rules and the worker pool belong to the process, so both are put back for the tests that
  // follow.
  ~RecognitionTools() override {
    server::state().image_address_rules.set({});
    server::executor().shutdown();
  }

  testing::FakeImageHost host_{"\xff\xd8 picture bytes"};
};

TEST_F(RecognitionTools, ArgumentsAndThePipelinesRefusalBecomeTheFailureText) {
  // The missing image is what gets reported, although the region given is not one of the six codes
  // either.
  EXPECT_EQ(failure_of("detect_plate", {{"region", "kr"}}),
            "the argument 'image_base64' is missing");
  EXPECT_EQ(failure_of("detect_plate_url", Json::object()), "the argument 'image_url' is missing");
  EXPECT_EQ(failure_of("detect_plate", {{"image_base64", 5}}),
            "the argument 'image_base64' must be text");
  // Five characters cannot be whole base64, since one is left over after a group of four.
  EXPECT_NE(failure_of("detect_plate", {{"image_base64", "abcde"}}), "");
  // Without the newline eight characters remain, two full groups of four, so decoding succeeds and
  // the call gets as far as the pipeline.
  EXPECT_EQ(failure_of("detect_plate", {{"image_base64", "/9j/\n4AAQ"}}), server::kModelsNotLoaded)
      << "characters outside the alphabet are skipped; the pipeline refuses without models";
  EXPECT_EQ(server::state().error_count.load(), 0) << "tool failures are not server errors";
}

TEST_F(RecognitionTools, UrlsPassTheGuardAndAreFetchedOnce) {
  // The rules above admit the loopback address, yet a URL that names the internal host directly is
  // refused, so their permission alone is not enough.
  EXPECT_EQ(failure_of("detect_plate_url", {{"image_url", host_.url("127.0.0.1", "/image.jpg")}}),
            http::kInternalUrlRefused);
  EXPECT_EQ(failure_of("detect_plate_url", {{"image_url", host_.url("localhost", "/image.jpg")}}),
            http::kInternalUrlRefused);
  EXPECT_EQ(host_.total_requests(), 0) << "a refused address is never asked";

  // The failure is that of the missing models and not of the fetch, and the counter shows that the
  // picture was requested once.
  EXPECT_EQ(failure_of("detect_plate_url", {{"image_url", host_.url("images.test", "/image.jpg")}}),
            server::kModelsNotLoaded);
  EXPECT_EQ(host_.requests("/image.jpg"), 1);
  // The count for the picture must stay at 1 after this call: were the redirect followed to it, it
  // would rise to 2.
  EXPECT_NE(failure_of("detect_plate_url", {{"image_url", host_.url("images.test", "/redirect")}}), "");
  EXPECT_NE(failure_of("detect_plate_url", {{"image_url", host_.url("images.test", "/missing")}}), "");
  EXPECT_EQ(host_.requests("/image.jpg"), 1) << "a redirect is not followed";
}

}  // namespace
}  // namespace tavrin::mcp
