// The watchdog thread at a 0.05 s interval, its reloads and its report.
#include "server/state/health_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "server_fakes.hpp"

namespace tavrin::server {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;
using testing::CapturedLog;
using testing::FixedDetector;
using testing::RegionEchoReader;

// Each call makes a new holder, so monitors in one test share no configuration object.
std::shared_ptr<ConfigHolder> reload_config() {
  return std::make_shared<ConfigHolder>(
      ServerConfig{{"models", testing::v17_models("univ")}, {"mmc", {{"enabled", false}}}});
}

// Waits until `done` holds, at most 10 s.
bool eventually(const std::function<bool()>& done) {
  // The steady clock keeps the limit right when the system time is changed. The condition is
  // tested before the deadline, so one that already holds returns without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The matches keep their order in the log, so index 2 of the failure lines is the third failure.
std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux lists one directory per thread here, and its comm entry holds the thread's name. The
  // kernel cuts names to 15 characters; "health-monitor" has 14 and so can be compared whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

void load_fake_models() {
  state().detector.store(std::make_shared<const FixedDetector>(std::vector<PipelineDetection>{}));
  state().ocr.store(ServerReader::over(std::make_shared<const RegionEchoReader>("univ")));
}

class HealthMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_server_state();
    RecognitionProviders providers;
    // Runs on the monitor's thread during a reload. The load is counted before the wait, so a test
    // can tell that a load has begun while it is still held. The wait gives up the mutex, which
    // lets loads() and release_loads() run meanwhile, and it ends after 10 s even if nobody
    // releases it.
    providers.detector = [this](const std::string&, const std::optional<std::string>&, double,
                                double) -> std::shared_ptr<const PipelineDetector> {
      std::unique_lock lock(mutex_);
      ++loads_;
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [this] { return !hold_loads_; });
      if (fail_loads_) throw RuntimeError("Model load failed (dv17)");
      return std::make_shared<const FixedDetector>(std::vector<PipelineDetection>{});
    };
    providers.reader = [](const std::string&, const std::string& region,
                          const std::optional<std::string>&) {
      return std::make_shared<const RegionEchoReader>(region);
    };
    recognition_providers().set(providers);
  }
  // A thread left behind by stop() may still be inside the detector provider, which uses this
  // fixture's mutex and counters. The held load is therefore released first and the reload waited
  // for; only then may the state be reset and the fixture destroyed.
  void TearDown() override {
    release_loads();
    EXPECT_TRUE(eventually([] { return !state().model_reload_in_progress; }));
    testing::reset_server_state();
  }

  void release_loads() {
    const std::lock_guard lock(mutex_);
    hold_loads_ = false;
    changed_.notify_all();
  }
  int loads() {
    const std::lock_guard lock(mutex_);
    return loads_;
  }

  // Guards loads_ and hold_loads_ between the test and the monitor's thread. The tests set
  // fail_loads_ and the first value of hold_loads_ before they start a monitor.
  std::mutex mutex_;
  std::condition_variable changed_;
  int loads_ = 0;
  bool fail_loads_ = false;
  bool hold_loads_ = false;
};

TEST_F(HealthMonitorTest, CountsFailuresReloadsAndRetries) {
  fail_loads_ = true;
  const CapturedLog log;
  HealthMonitor monitor(reload_config(), 0.05, 3);
  monitor.start();
  EXPECT_THAT(thread_names(), Contains("health-monitor"));
  // The fourth failure can only be logged after the reload at the third has failed, so it shows
  // that the monitor goes on checking and counting past its maximum.
  ASSERT_TRUE(eventually([&] { return !only(log.lines(), "(4/3)").empty(); }));
  monitor.stop();

  const auto lines = log.lines();
  EXPECT_EQ(lines.front(), "info: Health monitor started (interval=0.05s, max_failures=3)");
  const auto failures = only(lines, "Health check failed");
  ASSERT_GE(failures.size(), 4U);
  EXPECT_THAT(std::vector<std::string>(failures.begin(), failures.begin() + 4),
              ElementsAre("warning: Health check failed (1/3): model=MISSING",
                          "warning: Health check failed (2/3): model=MISSING",
                          "warning: Health check failed (3/3): model=MISSING",
                          "warning: Health check failed (4/3): model=MISSING"));
  // (3/3), the reload that fails, then (4/3) and another reload.
  const auto from_third = std::find(lines.begin(), lines.end(), failures[2]);
  // The end of the range is exclusive: +1 to +3 covers the two lines right after the third
  // failure.
  EXPECT_THAT(std::vector<std::string>(from_third + 1, from_third + 3),
              ElementsAre("error: Max failures reached -- attempting model reload...",
                          "info: Loading detector v17 (640p_fp32, backend=cpu)..."));
  EXPECT_THAT(lines, Contains("error: Model reload failed -- will retry next interval"));
  EXPECT_GE(loads(), 1);
  // Further checks may run between the fourth line and stop(), so the count has a lower bound
  // only.
  EXPECT_GE(monitor.consecutive_failures(), 4);
}

TEST_F(HealthMonitorTest, SuccessfulReloadResetsTheCountQuietly) {
  const CapturedLog log;
  // With a maximum of 1 the first check that finds no model already starts the reload.
  HealthMonitor monitor(reload_config(), 0.05, 1);
  monitor.start();
  ASSERT_TRUE(eventually([&] { return !only(log.lines(), "Model reload successful").empty(); }));
  std::this_thread::sleep_for(200ms);  // a few healthy checks
  monitor.stop();
  EXPECT_EQ(monitor.consecutive_failures(), 0);
  // The reload itself has set the count back to 0, so the healthy checks after it have no failures
  // to recover from and log nothing.
  EXPECT_TRUE(only(log.lines(), "Health recovered").empty());

  // Models that come back by another way are "recovered".
  state().detector.store(nullptr);
  // A maximum of 100 keeps this monitor from reloading by itself: at 0.05 s a check it would take
  // about 5 s of failures, while the test puts the models back after the first one seen.
  HealthMonitor second(reload_config(), 0.05, 100);
  second.start();
  ASSERT_TRUE(eventually([&] { return second.consecutive_failures() > 0; }));
  load_fake_models();
  ASSERT_TRUE(eventually([&] { return !only(log.lines(), "Health recovered").empty(); }));
  second.stop();
}

TEST_F(HealthMonitorTest, SkipsCyclesWhileAnotherReloadRuns) {
  state().model_reload_in_progress = true;
  const CapturedLog log;
  HealthMonitor monitor(reload_config(), 0.05, 3);
  monitor.start();
  // Room for about six intervals of 0.05 s, twice the three failures that would start a reload.
  std::this_thread::sleep_for(300ms);
  monitor.stop();
  // TearDown waits for this flag to clear, so leaving it set would cost 10 s and fail the test.
  state().model_reload_in_progress = false;
  EXPECT_TRUE(only(log.lines(), "Health check failed").empty());
  EXPECT_EQ(monitor.consecutive_failures(), 0);
}

TEST_F(HealthMonitorTest, StopGivesUpOnALongReloadAfterFiveSeconds) {
  hold_loads_ = true;  // the reload's detector load blocks for up to 10 s
  HealthMonitor monitor(reload_config(), 0.05, 1);
  monitor.start();
  // The load must have begun before stop() is timed; otherwise the thread could still end at once
  // and the wait would not be measured.
  ASSERT_TRUE(eventually([&] { return loads() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  monitor.stop();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for timer slack. The upper one stays below the 10 s for which
  // the load is held, so stop() must have returned while the reload was still blocked.
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7s);
  release_loads();  // the left-behind thread finishes its reload on its own
  EXPECT_TRUE(eventually([] { return state().detector.load() != nullptr; }));
}

TEST_F(HealthMonitorTest, ThrowingCheckLeavesTheProcessAndTheMonitorAlive) {
  // Raised on the monitor's thread and read by the test. It is declared before the monitor, so it
  // is destroyed after it.
  std::atomic<int> checks{0};
  const CapturedLog log;
  HealthMonitor monitor(reload_config(), 0.05, 3, [&]() -> HealthReport {
    if (++checks == 1) throw std::runtime_error("resource query failed");
    HealthReport healthy;
    healthy.model_loaded = healthy.healthy = true;
    return healthy;
  });
  monitor.start();
  // The first check throws, so a count of 3 means that two more cycles ran after the exception.
  ASSERT_TRUE(eventually([&] { return checks >= 3; }));
  monitor.stop();
  EXPECT_THAT(log.lines(), Contains("error: Health monitor cycle failed: resource query failed"));
}

TEST_F(HealthMonitorTest, StopBeforeStartAndTheReport) {
  HealthMonitor idle(reload_config());
  const auto start = std::chrono::steady_clock::now();
  // No thread was started, so there is nothing to wait for and the five-second limit must not be
  // used up.
  idle.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  const Json missing = idle.check();
  // Fifty characters end just inside the "uptime" key, so the text compared stops before the
  // values that differ from run to run.
  EXPECT_EQ(missing.dump().substr(0, 50), R"({"model_loaded":false,"consecutive_failures":0,"up)");
  EXPECT_EQ(missing.at("pid"), getpid());
  EXPECT_GT(missing.at("memory_mb").get<double>(), 1.0);
  EXPECT_EQ(missing.at("healthy"), false);
  std::vector<std::string> keys;
  for (const auto& item : missing.items()) keys.push_back(item.key());
  // The report's JSON type keeps insertion order, so this pins the order of the keys as well as
  // their names.
  EXPECT_THAT(keys, ElementsAre("model_loaded", "consecutive_failures", "uptime", "requests_served",
                                "errors", "pid", "memory_mb", "healthy"));

  load_fake_models();
  // The same monitor reports healthy without having been started: check() looks at the current
  // state when it is called.
  EXPECT_TRUE(idle.check().healthy);
  EXPECT_GE(idle.check().uptime, 0.0);
}

}  // namespace
}  // namespace tavrin::server
