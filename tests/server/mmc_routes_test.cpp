// GET /api/mmc/status and PUT /api/mmc/backend over real HTTP on loopback, against the fake
// cloud service and, for the local back-end, a stand-in factory in the providers' seam
// (counting the model servers it has running); without it the local module is unavailable.
#include "server/routes/mmc_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_dirs.hpp"
#include "config/server_config.hpp"
#include "core/sha256.hpp"
#include "served_app.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/curl.hpp"
#include "support/fake_mmc_cloud.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

Json json_of(const CurlResult& r) { return Json::parse(r.body); }

// A local back-end whose model server "runs" from its making to its close.
class LocalStandIn final : public MMCBackend {
 public:
  // The count rises here and falls only in close(), not in a destructor. A back-end that is
  // dropped without being closed therefore still counts as a running server.
  explicit LocalStandIn(std::atomic<int>& running) : running_(running) { ++running_; }
  MMCEnrichResult enrich(const cv::Mat&, const std::vector<MMCPlateQuery>&) override {
    return MMCEnrichResult::object();
  }
  void close() override {
    // The exchange lets only the first close lower the count, even when two threads close at the
    // same moment. Without it a second close would take running_ below the true number.
    if (!closed_.exchange(true)) --running_;
  }
  std::string server_url() const override { return "http://127.0.0.1:8088"; }

 private:
  std::atomic<int>& running_;
  std::atomic<bool> closed_{false};
};

class MmcRoutes : public ::testing::Test {
 protected:
  // The body runs after the members are built, so app_ already exists when the state is reset. The
  // account is set after the reset so that the reset cannot undo it.
  MmcRoutes() {
    reset_server_state();
    server::state().mmc_user_id.set("fleet-7");
    server::state().mmc_signature.set("sig");
  }
  ~MmcRoutes() override {
    server::release_mmc();
    reset_server_state();
  }

  static ServerConfig config() {
    ServerConfig config = get_default_config();
    config["health"]["enabled"] = false;
    config["mmc"]["backend"] = "cloud";
    return config;
  }

  // The local back-end from the stand-in factory (slow to start, like a model server).
  void with_local_module() {
    // Works on the providers already installed and replaces only local_mmc, so the other factories
    // stay as they were.
    auto providers = server::recognition_providers().get();
    providers.local_mmc = [this](const server::LocalMMCSettings&) {
      // The pause widens the window in which switches sent together overlap.
      std::this_thread::sleep_for(100ms);
      return std::make_shared<LocalStandIn>(running_);
    };
    server::recognition_providers().set(providers);
  }

  CurlResult switch_to(const std::string& body) {
    return run_curl({"-X", "PUT", "-H", "Content-Type: application/json", "-d", body,
                     app_.url("/api/mmc/backend?pretty=false")});
  }
  Json status() { return json_of(run_curl({app_.url("/api/mmc/status")})); }
  std::filesystem::path settings_file() const { return get_config_dir() / "server_config.yaml"; }

  TempDir home_{"tavrin-mmc-routes"};
  // Declared after home_, whose path it needs, and before app_, so the configuration folder is
  // already the temporary one when the application is built.
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  FakeMmcCloud cloud_;
  ScopedEnv url_{"TAVRIN_MMC_URL", cloud_.enrich_url().c_str()};
  ServedApp app_{config()};
  std::atomic<int> running_{0};
};

TEST_F(MmcRoutes, CloudStatusCarriesTheServicesFiguresNeverBelowZero) {
  Json unloaded = status();
  EXPECT_EQ(unloaded, Json({{"available", false},
                            {"backend", "cloud"},
                            {"usage", "Use /api/anpr/mmc endpoints for MMC enrichment, /api/anpr "
                                      "for local-only detection."},
                            {"quota_exhausted", false},
                            {"mmc_calls_today", 0},
                            {"mmc_daily_limit", 0},
                            {"mmc_remaining", 0}}));

  server::init_mmc(server::state().config->get());
  ASSERT_TRUE(server::state().mmc);
  cloud_.set_quota(100, 120);
  (void)server::state().mmc_quota_exhausted.set();
  const Json loaded = status();
  EXPECT_EQ(loaded["available"], true);
  EXPECT_EQ(loaded["mmc_daily_limit"], 100);
  EXPECT_EQ(loaded["mmc_calls_today"], 120);
  // 100 allowed minus 120 used would be -20, and the answer reports 0.
  EXPECT_EQ(loaded["mmc_remaining"], 0);
  EXPECT_EQ(loaded["message"], "MMC daily quota exhausted. Quota resets daily.");
  // Two status requests were made but only one usage request: the first status, with no back-end
  // loaded, did not ask the cloud service.
  EXPECT_EQ(cloud_.usage_requests(), 1);
}

TEST_F(MmcRoutes, BadNamesChangeNothing) {
  for (const char* body : {R"({"backend": "gpu"})", R"({"backend": ""})", "{}",
                           R"({"backend": null})"}) {
    const CurlResult r = switch_to(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"detail":"backend must be 'cloud' or 'local'"})") << body;
  }
  EXPECT_EQ(switch_to("local").status, 400);  // not JSON
  EXPECT_EQ(server::state().config->get()["mmc"]["backend"], "cloud");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(MmcRoutes, LocalSwitchSavesOnlyWhenTheBackEndLoads) {
  write_file(settings_file(), "server:\n  threads: 4\n");
  // Comparing hashes catches any rewrite of the file, even one that keeps the settings and changes
  // only their layout.
  const std::string before = sha256_file_hex(settings_file());
  // No factory is installed yet, so the load fails. The name is accepted in any letter case and
  // comes back in lower case.
  const CurlResult unavailable = switch_to(R"({"backend": "LOCAL"})");
  EXPECT_EQ(json_of(unavailable), Json({{"success", false}, {"backend", "local"}, {"available", false}}));
  EXPECT_EQ(sha256_file_hex(settings_file()), before);
  // The configuration in memory already says local, although the file was left alone.
  EXPECT_EQ(server::state().config->get()["mmc"]["backend"], "local");
  const Json down = status();
  EXPECT_EQ(down["local_server_url"], "");
  EXPECT_FALSE(down.contains("quota_exhausted"));

  with_local_module();
  const CurlResult switched = switch_to(R"({"backend": "Local"})");
  EXPECT_EQ(json_of(switched), Json({{"success", true}, {"backend", "local"}, {"available", true}}));
  // Read back from disk: the successful switch stored the back-end and also set enabled to true.
  const ServerConfig saved = load_config(settings_file());
  EXPECT_EQ(saved["mmc"]["backend"], "local");
  EXPECT_EQ(saved["mmc"]["enabled"], true);
  const Json up = status();
  EXPECT_EQ(up["local_server_url"], "http://127.0.0.1:8088");
  EXPECT_EQ(up["local_model"], "qwen3-vl-2b");
  // None of the switches or status requests for the local back-end asked the cloud service for
  // usage.
  EXPECT_EQ(cloud_.usage_requests(), 0);
}

TEST_F(MmcRoutes, SwitchesAtOnceLeaveOneModelServer) {
  with_local_module();
  std::vector<std::future<CurlResult>> switches;
  for (int i = 0; i < 4; ++i) {
    // Each switch gets its own thread, as std::launch::async rules out running it lazily inside
    // get(), where the four would follow one another.
    switches.push_back(std::async(std::launch::async, [&] { return switch_to(R"({"backend": "local"})"); }));
  }
  for (auto& done : switches) EXPECT_EQ(json_of(done.get())["success"], true);
  // However many servers the four switches started, all but one must have been closed by now.
  EXPECT_EQ(running_, 1);
  // Moving to the cloud back-end has to close the local one too, which brings the count from 1 to
  // 0.
  ASSERT_EQ(switch_to(R"({"backend": "cloud"})").status, 200);
  EXPECT_EQ(running_, 0);
}

TEST_F(MmcRoutes, ASaveThatFailsStillAnswersSuccessAndWarns) {
  with_local_module();
  // A folder in the place of the file makes the save fail for any user, including one whom file
  // permissions would not stop.
  std::filesystem::create_directories(settings_file());  // not writable as a file
  CapturedLog log;
  const CurlResult switched = switch_to(R"({"backend": "local"})");
  EXPECT_EQ(json_of(switched)["success"], true);
  bool warned = false;
  for (const std::string& line : log.lines()) {
    // rfind with position 0 matches only at the start of the line. The reason after the prefix is
    // left unchecked.
    warned |= line.rfind("warning: Could not save the make/model/colour back-end choice: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tavrin::testing
