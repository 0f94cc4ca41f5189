// GET/PUT /api/threads, GET /api/health/check and GET /api/config over real HTTP on loopback:
// the resize's bounds and its wait for running jobs (while other routes answer), the health
// record without a monitor, and the masking of secrets in the configuration view.
#include "server/routes/worker_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "config/server_config.hpp"
#include "pipeline_fixture.hpp"
#include "recognition/pipeline_fakes.hpp"
#include "served_app.hpp"
#include "server/state/executor.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/curl.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Requests go through curl to an app served in this process, so a test can also reach the
// executor, detector, reader and monitor behind the routes. The resize tests hold work open, start
// the PUT on another thread, see that it waits while the health route answers, then let the work
// go. That state is shared by the process, so the fixture resets it around each test. The
// remaining tests compare the health and configuration records, including the order of their keys.
Json json_of(const CurlResult& r) { return Json::parse(r.body); }

// Keys come out in the order they were sent, since Json is the ordered variant, so comparing two
// results also compares field order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Finds no plate, once let through: holds every recognition that reaches it until then.
class GatedDetector final : public PipelineDetector {
 public:
  // The entry is counted before the wait, so a test can tell that a recognition is being held
  // here. No plate found is still a successful recognition.
  std::vector<PipelineDetection> detector(const cv::Mat&) const override {
    ++entered;
    while (!released) std::this_thread::sleep_for(5ms);
    return {};
  }
  // Mutable because detector() is const, and atomic because several recognitions raise it while
  // the test polls it.
  mutable std::atomic<int> entered{0};
  // Must be set before a test collects its recognitions, as a held one has no timeout of its own.
  std::atomic<bool> released{false};
};

// Starts an app with its own home directory for each test and keeps a monitor stored by one test
// from reaching the next.
class WorkerRoutes : public ::testing::Test {
 protected:
  // Members are initialised before this body, so the reset runs with the app already constructed.
  WorkerRoutes() { reset_server_state(); }
  // The body runs before the members are destroyed, so the monitor is dropped and the state reset
  // while the app and its home directory still exist.
  ~WorkerRoutes() override {
    server::health_monitor().store(nullptr);
    reset_server_state();
  }

  // The four threads are the "previous": 4 the resize tests expect and the number of jobs they
  // need to fill the pool. With health disabled, the health check starts without a monitor.
  static ServerConfig config() {
    ServerConfig config = get_default_config();
    config["server"]["threads"] = 4;
    config["health"]["enabled"] = false;
    return config;
  }

  CurlResult put_threads(const std::string& query) {
    return run_curl({"-X", "PUT", app_->url("/api/threads" + query)});
  }

  // Declaration order matters: the variable needs the directory's path, and the app is built with
  // the variable already set. Destruction runs the other way round, the app first.
  TempDir home_{"tavrin-worker-routes"};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  std::unique_ptr<ServedApp> app_ = std::make_unique<ServedApp>(config());
};

TEST_F(WorkerRoutes, ResizeKeepsWithinOneTo32AndShowsEverywhere) {
  CapturedLog log;
  const CurlResult eight = put_threads("?count=8");
  ASSERT_EQ(eight.status, 200) << eight.body;
  EXPECT_EQ(json_of(eight), Json({{"threads", 8}, {"previous", 4}}));
  EXPECT_EQ(json_of(run_curl({app_->url("/api/threads")})), Json({{"threads", 8}, {"active", 0}}));
  EXPECT_EQ(json_of(run_curl({app_->url("/api/health")}))["threads"], 8);
  EXPECT_EQ(json_of(run_curl({app_->url("/api/config")}))["server"]["threads"], 8);
  EXPECT_EQ(server::executor().size(), 8u);
  EXPECT_EQ(log.lines().back(), "info: Thread pool resized: 4 -> 8");

  struct Case {
    std::string query;
    int status;
    Json threads;  // the size after the request
  };
  // 0 and 33 lie just outside the range and get 400; a missing or non-numeric count gets 422.
  // Refusals leave the 8 threads in place, while 1 and 32 are accepted as the ends of the range.
  const std::vector<Case> cases = {
      {"?count=0", 400, 8},     {"?count=33", 400, 8}, {"", 422, 8},
      {"?count=two", 422, 8},   {"?count=1", 200, 1},  {"?count=32", 200, 32},
      {"?count=32", 200, 32}};  // the same size again still succeeds
  for (const Case& c : cases) {
    const CurlResult r = put_threads(c.query);
    EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(json_of(r), Json({{"detail", "Thread count must be between 1 and 32"}}));
    }
    EXPECT_EQ(json_of(run_curl({app_->url("/api/threads")}))["threads"], c.threads) << c.query;
  }
  // The count is read from the query alone: sent as a JSON body it is refused, and the pool keeps
  // the 32 threads of the last case.
  const CurlResult body_instead = run_curl({"-X", "PUT", "-H", "Content-Type: application/json",
                                            "-d", R"({"count": 2})", app_->url("/api/threads")});
  EXPECT_EQ(body_instead.status, 422);
  EXPECT_EQ(server::executor().size(), 32u);
}

TEST_F(WorkerRoutes, ResizeAnswersAfterTheRunningJobsWhileOtherRoutesAnswer) {
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};
  std::vector<std::future<int>> jobs;
  for (int i = 0; i < 6; ++i) {  // 4 running, 2 waiting
    jobs.push_back(server::executor().submit([&] {
      while (!release) std::this_thread::sleep_for(5ms);
      ++finished;
      return 1;
    }));
  }
  std::this_thread::sleep_for(200ms);
  // Six jobs on four threads leave two queued, and "active" reports those two rather than the four
  // running.
  EXPECT_EQ(json_of(run_curl({app_->url("/api/threads")})), Json({{"threads", 4}, {"active", 2}}));

  auto resize = std::async(std::launch::async, [&] { return put_threads("?count=2"); });
  // Once the new pool is in place (a loaded machine may take a while to get the request
  // there), the resize still waits for the old jobs.
  for (int i = 0; i < 1000 && server::executor().size() != 2; ++i) std::this_thread::sleep_for(10ms);
  // Checked without ending the test, because the jobs must still be released below. The flag also
  // guards the extra job: on the old pool, with all its threads held, waiting for its result would
  // never end.
  const bool swapped = server::executor().size() == 2;
  EXPECT_TRUE(swapped);
  EXPECT_EQ(resize.wait_for(100ms), std::future_status::timeout);
  // The two-second limit makes a blocked server show up as a failed status instead of a hanging
  // test.
  const CurlResult health = run_curl({"-m", "2", app_->url("/api/health")});
  EXPECT_EQ(health.status, 200);
  // A new job goes to the new pool at once, while the old one still drains.
  if (swapped) {
    EXPECT_EQ(server::executor().submit([] { return 7; }).get(), 7);
  }

  release = true;
  const CurlResult resized = resize.get();
  // Read before the job futures are collected, so all six, the two queued ones included, had
  // finished by the time the resize answered.
  EXPECT_EQ(finished, 6);
  EXPECT_EQ(json_of(resized), Json({{"threads", 2}, {"previous", 4}}));
  for (auto& job : jobs) EXPECT_EQ(job.get(), 1);
}

TEST_F(WorkerRoutes, ResizeDuringRecognitionsAnswersAfterThemAndEverySucceeds) {
  const auto detector = std::make_shared<GatedDetector>();
  server::state().detector.store(detector);
  server::state().ocr.store(server::ServerReader::over(
      std::make_shared<const ScriptedRegionReader>(std::vector<PipelineReading>{})));
  const auto picture = home_.path() / "picture.png";
  write_file(picture, picture_bytes(64, 48));
  std::vector<std::future<CurlResult>> recognitions;
  for (int i = 0; i < 4; ++i) {
    recognitions.push_back(std::async(std::launch::async, [&] {
      return run_curl({"-F", "image=@" + picture.string(), app_->url("/api/anpr")});
    }));
  }
  // Waits up to 500 x 10 ms = 5 s for all four recognitions to be inside the detector, so that the
  // resize meets work in progress.
  for (int i = 0; i < 500 && detector->entered < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(detector->entered, 4);

  auto resize = std::async(std::launch::async, [&] { return put_threads("?count=2"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(resize.wait_for(0ms), std::future_status::timeout);  // waits for the recognitions
  EXPECT_EQ(run_curl({"-m", "2", app_->url("/api/health")}).status, 200);

  detector->released = true;
  EXPECT_EQ(json_of(resize.get()), Json({{"threads", 2}, {"previous", 4}}));
  for (auto& recognition : recognitions) {
    const CurlResult answer = recognition.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(json_of(answer)["success"], true) << answer.body;
  }
}

TEST_F(WorkerRoutes, HealthCheckWithoutAMonitorFollowsTheDetector) {
  Json check = json_of(run_curl({app_->url("/api/health/check")}));
  EXPECT_EQ(keys_of(check), (std::vector<std::string>{"healthy", "model_loaded", "uptime"}));
  EXPECT_EQ(check["healthy"], false);
  EXPECT_EQ(check["model_loaded"], false);
  EXPECT_TRUE(check["uptime"].is_number());

  // Storing a detector alone turns both values true, even though no reader has been stored.
  server::state().detector.store(std::make_shared<FixedDetector>(std::vector<PipelineDetection>{}));
  check = json_of(run_curl({app_->url("/api/health/check")}));
  EXPECT_EQ(check["healthy"], true);
  EXPECT_EQ(check["model_loaded"], true);

  // Once a monitor is stored the answer is its longer record, with "healthy" moved to the end.
  server::health_monitor().store(std::make_shared<server::HealthMonitor>(server::state().config));
  check = json_of(run_curl({app_->url("/api/health/check")}));
  EXPECT_EQ(keys_of(check),
            (std::vector<std::string>{"model_loaded", "consecutive_failures", "uptime",
                                      "requests_served", "errors", "pid", "memory_mb", "healthy"}));
  EXPECT_EQ(check["model_loaded"], false);  // the monitor asks for the reader too
}

TEST_F(WorkerRoutes, ConfigViewMasksSecretsAtAnyDepth) {
  const auto file = home_.path() / "settings.yaml";
  // The file covers a secret next to plain settings, an empty one, one in capitals and one a level
  // deeper.
  write_file(file,
             "server:\n  threads: 3\n  db_password: hunter2\n"
             "mmc:\n  api_secret: ''\n  API_KEY: abc\n  backend: cloud\n"
             "  local:\n    hf_token: hf_x\n    model_path: /models/q.gguf\n");
  // Destroyed first on purpose: assigning straight away would build the new app while the old one
  // was still alive.
  app_.reset();
  app_ = std::make_unique<ServedApp>(load_config(file));
  const Json view = json_of(run_curl({app_->url("/api/config")}));
  struct Case {
    Json::json_pointer where;
    Json shown;
  };
  // An empty secret is masked like a filled one, so the view does not tell whether it is set.
  // Values under other names keep their text and type.
  const std::vector<Case> cases = {
      {"/server/db_password"_json_pointer, "***"},  {"/server/threads"_json_pointer, 3},
      {"/mmc/api_secret"_json_pointer, "***"},       {"/mmc/API_KEY"_json_pointer, "***"},
      {"/mmc/backend"_json_pointer, "cloud"},        {"/mmc/local/hf_token"_json_pointer, "***"},
      {"/mmc/local/model_path"_json_pointer, "/models/q.gguf"}};
  for (const Case& c : cases) EXPECT_EQ(view.at(c.where), c.shown) << c.where.to_string();
  // Masking replaces values only; the top-level sections stay complete and in order.
  EXPECT_EQ(keys_of(view), keys_of(server::state().config->get()));
  EXPECT_EQ(server::state().config->get()["mmc"]["API_KEY"], "abc");  // the record is unchanged
}

}  // namespace
}  // namespace tavrin::testing
