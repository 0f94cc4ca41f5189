// The cloud branch of the back-end and the usage query, against the fake cloud service on
// 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/state/mmc_management.hpp"
#include "server/state/mmc_usage.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/fake_mmc_cloud.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using testing::CapturedLog;
using testing::FakeMmcCloud;

// Each test starts from a cleared server state holding an account, builds the cloud client through
// init_mmc, and then changes the account or what the fake service answers. Results are read back
// from the returned JSON, the shared state and the captured log. The client has to be built first,
// since that is the step that sets the usage address query_mmc_usage depends on.
constexpr const char* kSignature = "sig with/secret+";

class ModelManagementCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_server_state();
    state().mmc_user_id.set("fleet-7");
    state().mmc_signature.set(kSignature);
  }
  void TearDown() override { testing::reset_server_state(); }

  // Builds the cloud client against the fake, which sets the usage address.
  void build_cloud_client() {
    init_mmc(ServerConfig{{"mmc", {{"backend", "cloud"}, {"api_secret", "s3"}}}});
    ASSERT_NE(state().mmc.load(), nullptr);
  }

  FakeMmcCloud cloud_;
  // Takes its value from cloud_, so it must be declared after it. Members are destroyed in reverse
  // order, so the variable's scope also ends before the fake does.
  testing::ScopedEnv url_{"TAVRIN_MMC_URL", cloud_.enrich_url().c_str()};
};

TEST_F(ModelManagementCloud, CloudClientSetsTheUsageAddress) {
  const CapturedLog log;
  build_cloud_client();
  // The environment holds only the enrichment address. The usage address expected here keeps its
  // host and port and has the path /v1/mmc/usage.
  EXPECT_EQ(state().mmc_usage_url.get(),
            "http://127.0.0.1:" + std::to_string(cloud_.port()) + "/v1/mmc/usage");
  EXPECT_EQ(state().mmc_backend.get(), "cloud");
  EXPECT_THAT(log.lines(), ElementsAre("success: MMC cloud enrichment enabled"));
}

TEST_F(ModelManagementCloud, NoAccountNoClientAndNoRequest) {
  build_cloud_client();
  // The signature is emptied after a successful build, so the second init_mmc has to drop a client
  // already in place, not just fail to make one.
  state().mmc_signature.set("");
  const CapturedLog log;
  init_mmc(ServerConfig{{"mmc", {{"backend", "cloud"}}}});
  EXPECT_EQ(state().mmc.load(), nullptr);
  EXPECT_EQ(query_mmc_usage(), Json::object());
  // A failed query also returns an empty object, so only the request count shows that nothing was
  // sent.
  EXPECT_EQ(cloud_.usage_requests(), 0);
  EXPECT_THAT(log.lines(), ElementsAre("warning: MMC client init failed: Invalid credentials"));
}

TEST_F(ModelManagementCloud, UsageFiguresGoIntoTheState) {
  build_cloud_client();
  cloud_.set_quota(500, 450);
  EXPECT_EQ(query_mmc_usage().dump(),
            R"({"mmc_daily_limit":500,"mmc_calls_today":450,"mmc_remaining":50})");
  EXPECT_EQ(state().mmc_daily_limit, 500);
  EXPECT_EQ(state().mmc_calls_today, 450);
  // The space, slash and plus in kSignature each change under form encoding. A plus sent as it
  // stands would be read back as a space, giving another signature.
  EXPECT_EQ(cloud_.last_usage()->query,
            "user_id=fleet-7&signature=sig+with%2Fsecret%2B");  // form-encoded, in order

  // An answer without figures still counts as a successful query: 500 and 450 are overwritten with
  // 0. A failed query leaves the old figures alone.
  cloud_.set_usage_mode(FakeMmcCloud::UsageMode::empty_object);
  EXPECT_EQ(query_mmc_usage().dump(),
            R"({"mmc_daily_limit":0,"mmc_calls_today":0,"mmc_remaining":0})");
  EXPECT_EQ(state().mmc_daily_limit, 0);
  EXPECT_EQ(state().mmc_calls_today, 0);
}

TEST_F(ModelManagementCloud, FailedUsageQueriesLogAndKeepTheFigures) {
  build_cloud_client();
  cloud_.set_delay(std::chrono::seconds(5));  // past the 3-second time-out
  struct Case {
    FakeMmcCloud::UsageMode mode;
    std::string line;
  };
  const std::string still = " -- MMC inference will still be attempted per-request";
  // The two refused-credential answers log a complete error line. The HTTP 500 and the time-out
  // log a warning that ends with the text in `still`.
  const std::vector<Case> cases = {
      {FakeMmcCloud::UsageMode::forbidden, "error: MMC credentials rejected (403)."},
      {FakeMmcCloud::UsageMode::unauthorized, "error: MMC authentication failed (401)."},
      {FakeMmcCloud::UsageMode::server_error, "warning: MMC usage query failed: HTTP 500" + still},
      {FakeMmcCloud::UsageMode::slow, "warning: MMC usage query failed: "},
  };
  // The figures start at values other than zero, so a failure path that cleared them would show in
  // the last two checks.
  state().mmc_calls_today = 7;
  state().mmc_daily_limit = 9;
  for (const Case& c : cases) {
    cloud_.set_usage_mode(c.mode);
    const CapturedLog log;
    EXPECT_EQ(query_mmc_usage(), Json::object());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U) << c.line;
    if (c.mode == FakeMmcCloud::UsageMode::slow) {  // the client's time-out text between
      EXPECT_TRUE(lines[0].starts_with(c.line) && lines[0].ends_with(still)) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
    EXPECT_EQ(lines[0].find("sig"), std::string::npos);  // the signature is never logged
  }
  EXPECT_EQ(state().mmc_calls_today, 7);
  EXPECT_EQ(state().mmc_daily_limit, 9);
}

}  // namespace
}  // namespace tavrin::server
