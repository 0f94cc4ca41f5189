// The make/model/colour side of process_image: the gate, the quota figures and their log
// lines, and the quota flag, with scripted back-ends and the cloud client against the fake
// cloud service on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "pipeline_fixture.hpp"
#include "server/pipeline/mmc_quota.hpp"
#include "server/pipeline/process_image.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/mmc_usage.hpp"
#include "support/fake_mmc_cloud.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using testing::FakeMmcCloud;
using testing::ScriptedBackend;

// Runs process_image with a scripted or cloud back-end placed in state().mmc and checks what
// reaches the result, the stored row, the log and the quota flag. A test fills the shared server
// state through load_backend or load_cloud_client and then calls recognise, whose argument opens
// or closes the gate to the back-end. The usage figures and the quota flag live in state() and
// outlast a single recognition, so the order of calls within a test is part of what it checks.
constexpr const char* kExhaustedLine =
    "warning: MMC quota exhausted: Daily quota exceeded. /api/anpr/mmc calls will return errors "
    "until quota resets.";

class ProcessImageMmc : public testing::PipelineStage {
 protected:
  void SetUp() override {
    PipelineStage::SetUp();
    // Boxes and readings pair up by position, so two plates come out: AB1 from the first box and
    // CD2 from the second. Back-end answers and the per_plate lists below are sized for these two.
    load_models({{1, 1, 20, 10}, {30, 1, 50, 10}}, {{"AB1", 90}, {"CD2", 80}});
  }

  // A back-end whose answer is `answer` (or that throws `error`), loaded into the state.
  std::shared_ptr<ScriptedBackend> load_backend(Json answer, std::string error = "") {
    // The closure owns both values, so the back-end can be asked repeatedly after load_backend has
    // returned.
    auto backend = std::make_shared<ScriptedBackend>(
        [answer = std::move(answer), error = std::move(error)](
            const cv::Mat&, const std::vector<MMCPlateQuery>&) -> MMCEnrichResult {
          // A non-empty error wins over the answer; its text is what the result later carries as
          // mmc_error.
          if (!error.empty()) throw RuntimeError(error);
          return answer;
        });
    // Replaces whatever was loaded before, which lets a loop install a new answer for each case.
    // The caller shares ownership and can read the call count afterwards.
    state().mmc.store(backend);
    return backend;
  }

  PipelineResult recognise(bool use_mmc) {
    return process_image(testing::picture_bytes(64, 48), "cam", std::nullopt, use_mmc);
  }

  // Connects the cloud client to the fake service.
  void load_cloud_client() {
    // Both credentials are put into the state before init_mmc runs, so they are present when the
    // cloud client is set up.
    state().mmc_user_id.set("fleet-7");
    state().mmc_signature.set("sig");
    init_mmc(ServerConfig{{"mmc", {{"backend", "cloud"}}}});
    ASSERT_NE(state().mmc.load(), nullptr);
  }

  // Must stay above url_: members are built in declaration order and url_ reads this object's
  // address. In reverse order on teardown, the variable is restored before the fake service goes.
  FakeMmcCloud cloud_;
  testing::ScopedEnv url_{"TAVRIN_MMC_URL", cloud_.enrich_url().c_str()};
};

TEST_F(ProcessImageMmc, TheGateDecidesWhetherTheBackEndIsAsked) {
  const auto backend = load_backend(
      {{"results", {{{"mmc_make", "VW"}}, {{"mmc_make", "BMW"}}}}, {"mmc_model_sec", 0.25}});

  // With the gate closed the loaded back-end is not called, the result has no figures, and the row
  // stores null rather than an empty record.
  const PipelineResult plain = recognise(false);
  EXPECT_EQ(backend->calls, 0);
  EXPECT_EQ(plain.meta, Json::object());
  EXPECT_TRUE(db_->get_detection(*plain.detection_id)->mmc_data.is_null());

  const PipelineResult enriched = recognise(true);
  EXPECT_EQ(backend->calls, 1);
  // The back-end's results are matched to plates by position, so the second entry lands on the
  // second plate.
  EXPECT_EQ(Json(enriched.results).at(1).at("mmc_make"), "BMW");
  // The stored text splits the answer in two: figures for the whole call under "meta", and one
  // object per plate under "per_plate".
  EXPECT_EQ(
      db_->get_detection(*enriched.detection_id)->mmc_data.dump(),
      R"({"meta":{"mmc_model_sec":0.25},"per_plate":[{"mmc_make":"VW"},{"mmc_make":"BMW"}]})");

  // An open gate with nothing behind it does not fail the recognition. The plates are still
  // returned and stored, with the reason in mmc_error.
  state().mmc.store(nullptr);
  const PipelineResult unloaded = recognise(true);
  EXPECT_EQ(Json(unloaded).at("mmc_error"), kNoBackendGateText);
  EXPECT_EQ(Json(unloaded.results).at(0).size(), 4U);  // no make/model/colour keys
  // The list keeps one empty object per plate, so its positions still line up with the row's
  // plates.
  EXPECT_EQ(db_->get_detection(*unloaded.detection_id)->mmc_data,
            Json({{"meta", {{"mmc_error", kNoBackendGateText}}},
                  {"per_plate", {Json::object(), Json::object()}}}));
  // A missing back-end is not a quota refusal and must leave the flag alone.
  EXPECT_FALSE(state().mmc_quota_exhausted);
}

TEST_F(ProcessImageMmc, QuotaFiguresAreKeptAndLoggedNearTheLimit) {
  struct Case {
    Json calls;
    Json limit;
    std::string quota_line;  // "" for none
    std::string suffix;      // "" when the figures count as absent
  };
  // The warning starts at 90% and turns critical at 95%: 449/500 is 89.8% and stays silent, while
  // 181/200 is 90.5% and prints as 90%. Remaining calls stop at 0 for 510/500. A limit of 0 gives
  // no percentage line but still counts as a figure. 450.0 passes as a whole number; a string, a
  // fraction, null or a boolean makes both figures count as absent.
  const std::vector<Case> cases = {
      {450, 500, "warning: MMC quota warning: 450/500 (90%) -- 50 remaining", " [MMC: 450/500]"},
      {475, 500, "warning: MMC quota critical: 475/500 (95%) -- 25 remaining", " [MMC: 475/500]"},
      {449, 500, "", " [MMC: 449/500]"},
      {181, 200, "warning: MMC quota warning: 181/200 (90%) -- 19 remaining", " [MMC: 181/200]"},
      {510, 500, "warning: MMC quota critical: 510/500 (102%) -- 0 remaining", " [MMC: 510/500]"},
      {3, 0, "", " [MMC: 3/0]"},
      {450.0, 500, "warning: MMC quota warning: 450/500 (90%) -- 50 remaining", " [MMC: 450/500]"},
      {"450", 500, "", ""},
      {450.5, 500, "", ""},
      {nullptr, 500, "", ""},
      {450, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.dump() + "/" + c.limit.dump());
    load_backend(
        {{"results", Json::array()}, {"mmc_daily_limit", c.limit}, {"mmc_calls_today", c.calls}});
    // Marker values that no case uses, so figures that were ignored show up as an unchanged 7 and
    // 9.
    state().mmc_calls_today = 7;
    state().mmc_daily_limit = 9;
    const testing::CapturedLog log;

    const Json result = recognise(true);

    EXPECT_EQ(result.at("mmc_calls_today"), c.calls);  // passed on as sent
    const auto lines = log.lines();
    // The success line is expected every time and comes last; a quota line, if due, goes before
    // it.
    ASSERT_EQ(lines.size(), c.quota_line.empty() ? 1U : 2U);
    if (!c.quota_line.empty()) {
      EXPECT_EQ(lines[0], c.quota_line);
    }
    // "s)" closes the elapsed time, so with an empty suffix this also proves that no MMC part was
    // appended.
    EXPECT_TRUE(lines.back().ends_with("s)" + c.suffix)) << lines.back();
    const bool counted = !c.suffix.empty();
    EXPECT_EQ(state().mmc_calls_today.load(), counted ? c.calls.get<double>() : 7);
    EXPECT_EQ(state().mmc_daily_limit.load(), counted ? c.limit.get<double>() : 9);
    // Figures alone do not set the flag, not even 510 calls against a limit of 500.
    EXPECT_FALSE(state().mmc_quota_exhausted);
  }
}

TEST_F(ProcessImageMmc, TheCloudRefusalSetsTheFlagUntilTheNextDay) {
  load_cloud_client();
  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::quota_text);  // 429: "Daily quota exceeded"

  const testing::CapturedLog first_log;
  // The refusal costs only the make/model/colour part: the call returns normally and the log below
  // still reports both plates.
  EXPECT_EQ(Json(recognise(true)).at("mmc_error"), "Daily quota exceeded");
  EXPECT_TRUE(state().mmc_quota_exhausted);
  EXPECT_EQ(cloud_.enrich_requests(), 1);
  EXPECT_THAT(
      first_log.lines(),
      ElementsAre(kExhaustedLine, ::testing::StartsWith("success: cam - Detected: AB1, CD2 (")));

  const testing::CapturedLog second_log;
  // The text now comes from the gate instead of the service, which shows that the flag stopped the
  // call.
  EXPECT_EQ(Json(recognise(true)).at("mmc_error"), kQuotaGateText);
  EXPECT_EQ(cloud_.enrich_requests(), 1);    // the back-end is not asked
  EXPECT_EQ(second_log.lines().size(), 1U);  // and the exhaustion is not logged again

  // Only the flag's clock moves, by 24 hours. Nothing clears the flag explicitly, so the next call
  // passes because the flag lapses with the change of day.
  state().mmc_quota_exhausted.set_clock(
      [] { return std::chrono::system_clock::now() + std::chrono::hours(24); });
  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::ok);
  const Json next_day = recognise(true);
  EXPECT_EQ(cloud_.enrich_requests(), 2);
  EXPECT_FALSE(next_day.contains("mmc_error"));
  EXPECT_FALSE(state().mmc_quota_exhausted);
}

TEST_F(ProcessImageMmc, UsageLeftAndABackEndSwitchClearTheFlag) {
  load_cloud_client();
  // Set by hand, so the test depends on what clears the flag and not on a refusal to raise it.
  state().mmc_quota_exhausted.set();
  cloud_.set_quota(500, 500);
  (void)query_mmc_usage();
  EXPECT_TRUE(state().mmc_quota_exhausted);  // nothing remaining: still refused

  // 450 of 500 used leaves 50 calls, and a usage query that finds calls left is enough to clear
  // the flag without a recognition.
  cloud_.set_quota(500, 450);
  (void)query_mmc_usage();
  EXPECT_FALSE(state().mmc_quota_exhausted);

  // Raised again because the query above cleared it; otherwise the check after init_mmc would pass
  // without proving anything.
  state().mmc_quota_exhausted.set();
  init_mmc(ServerConfig{{"mmc", {{"backend", "local"}}}});  // no local module here: none loaded
  EXPECT_FALSE(state().mmc_quota_exhausted);
}

TEST_F(ProcessImageMmc, OnlyTheCloudServiceSetsTheFlag) {
  const testing::CapturedLog log;
  // The text speaks of a limit being exceeded, much like a quota refusal, but comes from a
  // back-end that is not the cloud client. It must reach mmc_error without being taken for one.
  load_backend(Json::object(), "context size limit exceeded");  // a local model's failure
  EXPECT_EQ(Json(recognise(true)).at("mmc_error"), "context size limit exceeded");
  EXPECT_FALSE(state().mmc_quota_exhausted);
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("MMC quota exhausted"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::server
