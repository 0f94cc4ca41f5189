// The region and model routes over real HTTP on loopback, with the library's own detector
// and reader on the small fixture models: the region catalogue, default and active region,
// bad bodies, the model change with its revert, and other routes answering meanwhile.
#include "server/routes/region_routes.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/server_config.hpp"
#include "recognition/region_mapping.hpp"
#include "recognition/shipped_pipeline_models.hpp"
#include "served_app.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/curl.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Parsing throws on a body that is not JSON, which fails the test. The status is not looked at, so
// callers that care check it first.
Json json_of(const CurlResult& r) { return Json::parse(r.body); }

class RegionRoutes : public ::testing::Test {
 protected:
  // A constructor body runs after the members are built, so this reset comes once app_ is already
  // listening. The tests read state().config afterwards and need it to be set.
  RegionRoutes() { reset_server_state(); }
  ~RegionRoutes() override { reset_server_state(); }

  static ServerConfig config() {
    ServerConfig config = get_default_config();
    // "univ" is the region the tests expect as the default at the start and again after every
    // model load.
    config["models"] = v17_models("univ");
    config["mmc"]["enabled"] = false;
    config["health"]["enabled"] = false;
    return config;
  }

  // pretty=false keeps the answer compact, so tests can compare bodies as exact strings. With -d,
  // curl would take a body starting with "@" as a file name.
  CurlResult put(const std::string& path, const std::string& body) {
    return run_curl({"-X", "PUT", "-H", "Content-Type: application/json", "-d", body,
                     app_.url(path + "?pretty=false")});
  }
  Json get(const std::string& path) { return json_of(run_curl({app_.url(path)})); }
  static std::string scene() { return std::string(TAVRIN_SOURCE_DIR) + "/samples/scene-01.jpg"; }

  // Declared before app_, so the model files are in place before the server starts and outlive it:
  // members are destroyed in reverse order.
  ShippedPipelineModels models_{
      read_file(std::string(TAVRIN_FIXTURE_DIR) + "/detector/fixed_rows.onnx"),
      read_fixture("reader_fixed.onnx"), read_fixture("reader_config.json")};
  ServedApp app_{config()};
};

TEST_F(RegionRoutes, WithoutModelsTheCatalogueIsFixedAndChangesAreRefused) {
  const Json catalogue = get("/api/regions");
  // Json is an ordered type, so these comparisons also check the order of elements and keys.
  EXPECT_EQ(catalogue["internal_groups"],
            Json({"univ", "euplus", "eu", "exussr", "asia", "africa", "oceania", "na", "korea",
                  "china", "japan"}));
  EXPECT_EQ(catalogue["model_regions"], Json::array());
  // Repeated keys would collapse into one entry, so equal sizes also show that no alias occurs
  // twice. It is an ASSERT because the next line reads the first entry.
  ASSERT_EQ(catalogue["country_codes"].size(), kRegionMappingSize);
  EXPECT_EQ(catalogue["country_codes"].begin().key(), std::string(REGION_MAPPING[0].alias));
  EXPECT_EQ(get("/api/region"), Json({{"default_region", "univ"}, {"active_region", "univ"}}));

  const CurlResult refused = put("/api/region", R"({"region": "korea"})");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"detail":"OCR model not loaded."})");
}

TEST_F(RegionRoutes, RegionChangeSetsTheDefaultAndARequestsRegionShowsAsActive) {
  ASSERT_TRUE(server::init_models(server::state().config->get()));
  EXPECT_EQ(get("/api/regions")["model_regions"].back(), "univ");

  // A missing field, null, "", 0 and [] all count as no region and get the same answer, not a type
  // error.
  for (const char* body : {"{}", R"({"region": null})", R"({"region": ""})", R"({"region": 0})",
                           R"({"region": []})"}) {
    const CurlResult r = put("/api/region", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"detail":"Missing 'region' field"})") << body;
  }
  for (const char* body : {"korea", "[1]"}) {  // not JSON, not an object
    EXPECT_EQ(put("/api/region", body).status, 400) << body;
  }
  EXPECT_EQ(server::state().default_region.get(), "univ");

  // Capturing starts after the refused bodies, and the whole list is compared below, so one extra
  // line from the change would fail the test.
  CapturedLog log;
  const CurlResult changed = put("/api/region", R"({"region": "korea"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(json_of(changed),
            Json({{"success", true}, {"previous_region", "univ"}, {"current_region", "korea"}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"success: Default region changed: univ -> korea"});
  EXPECT_EQ(get("/api/region"), Json({{"default_region", "korea"}, {"active_region", "korea"}}));

  // A recognition that names a region reads with it; the default stays.
  const CurlResult recognised = run_curl({"-F", "image=@" + scene(), "-F", "region=japan",
                                          app_.url("/api/anpr?pretty=false")});
  ASSERT_EQ(recognised.status, 200) << recognised.body;
  EXPECT_EQ(json_of(recognised)["success"], true) << recognised.body;
  // The expected name is looked up, since the loaded model decides what "japan" resolves to. If
  // that were "korea", the next check could not tell the active region from the default.
  const std::string japanese = server::get_ocr_for_region("japan")->current_region();
  ASSERT_NE(japanese, "korea");
  EXPECT_EQ(get("/api/region"), Json({{"default_region", "korea"}, {"active_region", japanese}}));
  EXPECT_EQ(server::state().ocr.load()->current_region(), "korea");  // never switched
}

TEST_F(RegionRoutes, ModelChangeRevertsWhatDoesNotLoadAndOtherRoutesKeepAnswering) {
  ASSERT_TRUE(server::init_models(server::state().config->get()));
  for (const char* body : {"{}", R"({"detector_model": "", "ocr_model": null})"}) {
    const CurlResult r = put("/api/models", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"detail":"Provide 'detector_model' and/or 'ocr_model'"})");
  }
  // Moves the default away from "univ"; otherwise the check after the failed load would pass even
  // if the load restored nothing.
  ASSERT_EQ(put("/api/region", R"({"region": "korea"})").status, 200);

  const CurlResult failed = put("/api/models", R"({"detector_model": "nope"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"detail":"Model reload failed -- reverted to previous models"})");
  // The refused name must not stay in the configuration either.
  EXPECT_EQ(get("/api/config")["models"]["detector_model"], "640p_fp32");
  EXPECT_TRUE(server::state().detector);
  EXPECT_TRUE(server::state().ocr);
  EXPECT_EQ(get("/api/region")["default_region"], "univ");  // every load restores models.region
  EXPECT_FALSE(server::state().model_reload_in_progress);
  const CurlResult next = run_curl({"-F", "image=@" + scene(), app_.url("/api/anpr?pretty=false")});
  EXPECT_EQ(json_of(next)["success"], true) << next.body;  // the reverted models recognise

  // While a reload holds the lock (the health monitor's, here), a change waits for it and
  // the other routes answer.
  std::future<CurlResult> change;
  {
    // The guard must go before change.get(), or both sides would wait forever. The future is
    // declared outside the block because its destructor waits for the task, which needs this lock.
    const std::lock_guard busy(server::state().model_reload_lock);
    // With a deferred launch the request would not start until get(), and wait_for would report
    // deferred instead of timeout.
    change = std::async(std::launch::async, [&] { return put("/api/models", R"({"ocr_model": "int8"})"); });
    EXPECT_EQ(change.wait_for(300ms), std::future_status::timeout);
    // The two-second limit turns a blocked route into a failed check instead of a hang.
    const CurlResult health = run_curl({"-m", "2", app_.url("/api/health")});
    EXPECT_EQ(health.status, 200);
  }
  const CurlResult changed = change.get();
  ASSERT_EQ(changed.status, 200) << changed.body;
  // Only ocr_model was sent, so the detector keeps the name restored by the earlier revert.
  EXPECT_EQ(json_of(changed),
            Json({{"success", true}, {"detector_model", "640p_fp32"}, {"ocr_model", "int8"}}));
  EXPECT_EQ(get("/api/config")["models"]["ocr_model"], "int8");
  EXPECT_TRUE(server::state().ocr);
}

}  // namespace
}  // namespace tavrin::testing
