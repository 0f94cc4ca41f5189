// create_app in-process: the values it fixes, the access rules on a network bind (served on
// 127.0.0.1 only, the guard told the bind host), and the shut-down around a running job.
#include "app/app_factory.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "config/api_token.hpp"
#include "core/errors.hpp"
#include "server/http/serve.hpp"
#include "server/state/executor.hpp"
#include "server/state/server_state.hpp"
#include "support/child_process.hpp"
#include "support/curl.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;
// Matched as a whole message. The check that expects no warning would also pass after a rewording,
// so it relies on the network test, which expects exactly one.
constexpr const char* kNetworkWarning =
    "Bound beyond this machine: requests need the API token (tv-anpr server token)";

// Counts in the log ring, so entries already pushed out are not seen. Each comparison adds 0 or 1.
int count_log(const std::string& message) {
  int count = 0;
  for (const auto& entry : server::state().log_queue.snapshot()) count += entry.message == message;
  return count;
}

// Points the program's home at a temporary folder, so the API token is created there and not in
// the user's own home.
class AppFactory : public ::testing::Test {
 protected:
  ServerConfig config_for(const std::string& host) const {
    ServerConfig config = get_default_config();
    config["server"]["host"] = host;
    // The pool size check below expects this same number.
    config["server"]["threads"] = 3;
    return config;
  }

  // Must be declared before home_env_, whose initialiser reads this path; members are built in
  // order of declaration.
  TempDir home_{"tavrin-app"};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv models_env_{"TAVRIN_ANPR_SHIPPED_MODELS", "/nonexistent"};
};

// Serves `app` on 127.0.0.1 with its gate and stack while the object lives.
class InProcess {
 public:
  // Port 0 lets the system choose a free one, and bind returns it. Binding happens before the
  // thread starts, so url() has its port as soon as the object exists.
  explicit InProcess(const http::WebApp& app) : server_(app.handler(), app.gate()) {
    port_ = server_.bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_.listen(); });
  }
  // stop() has to come first, since it makes listen() return; joining before it would wait
  // forever, and destroying an unjoined thread ends the process.
  ~InProcess() {
    server_.stop();
    serving_.join();
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  http::HttpServer server_;
  int port_ = 0;
  std::thread serving_;
};

TEST_F(AppFactory, FixesTheConfigurationTokenAndPoolOnEveryBind) {
  for (const char* host : {"127.0.0.1", "localhost", "::1", "127.0.0.5"}) {
    // Removes what the previous pass left, so the token file found below was made by this
    // create_app call.
    std::filesystem::remove_all(home_.path() / "server");
    const ServerConfig config = config_for(host);
    const auto app = server::create_app(config);
    EXPECT_EQ(server::state().config->get(), config) << host;
    EXPECT_EQ(server::executor().size(), 3u) << host;
    EXPECT_TRUE(std::filesystem::exists(get_api_token_path())) << host;
    // The running state and the token on disk must agree, or the token shown to the user would be
    // refused.
    EXPECT_EQ(server::state().api_token.get(), ensure_api_token()) << host;
  }
  EXPECT_EQ(count_log(kNetworkWarning), 0);

  // Bad settings must fail while the app is being made: a missing section throws out_of_range, and
  // zero threads throw ValueError.
  ServerConfig no_server = config_for("127.0.0.1");
  no_server.erase("server");
  EXPECT_THROW((void)server::create_app(no_server), std::out_of_range);
  ServerConfig no_workers = config_for("127.0.0.1");
  no_workers["server"]["threads"] = 0;
  EXPECT_THROW((void)server::create_app(no_workers), ValueError);
}

TEST_F(AppFactory, NetworkBindShowsOnlyThePublicHealthWithoutTheToken) {
  const auto app = server::create_app(config_for("0.0.0.0"));
  EXPECT_EQ(count_log(kNetworkWarning), 1);
  InProcess served(*app);
  const std::string token = ensure_api_token();

  // Asks for detail on purpose: the query must not widen what an anonymous caller sees.
  const Json anonymous =
      Json::parse(run_curl({served.url("/api/health?detailed=true&pretty=false")}).body);
  // Gathered in order, so the comparison checks the sequence of the keys as well as the set.
  std::vector<std::string> keys;
  for (const auto& [key, value] : anonymous.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"server_id", "status", "version", "sdk_version",
                                            "models_loaded", "started_by", "detector_version",
                                            "ocr_version", "uptime"}));
  const Json signed_in = Json::parse(
      run_curl({"-H", "X-TV-ANPR-Token: " + token, served.url("/api/health?pretty=false")}).body);
  // A field added to or removed from the full health record changes this number.
  EXPECT_EQ(signed_in.size(), 24u);
  EXPECT_EQ(signed_in["host"], "0.0.0.0");

  const CurlResult docs = run_curl({served.url("/docs")});
  EXPECT_EQ(docs.status, 401);
  EXPECT_EQ(docs.body, R"({"detail": "API token required. Run on the server: tv-anpr server token"})");
  EXPECT_EQ(run_curl({"-H", "Authorization: Bearer " + token, served.url("/docs")}).status, 200);
  EXPECT_EQ(run_curl({"-H", "Authorization: Bearer " + token, served.url("/openapi.json")}).status,
            200);
}

TEST_F(AppFactory, ShutDownWaitsForTheRecognitionInFlight) {
  ServerConfig config = config_for("127.0.0.1");
  // serve needs a port number up front, so an unused one is looked up first.
  config["server"]["port"] = closed_loopback_port();
  config["health"]["enabled"] = false;
  auto app = server::create_app(config);
  // Static, so the lambdas can use it without capturing it.
  static std::atomic<bool> running{false};
  // The handler waits on the pool's job, so request and job are both unfinished when the signal
  // comes.
  app->router().add(http::Route("GET", "/test/slow", "slow", [](http::Request&) {
    auto job = server::executor().submit([] {
      running = true;
      // Long enough for the signal below to arrive while the job is running.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return 42;
    });
    return http::Response::json({{"answer", job.get()}});
  }));
  int status = -1;
  std::thread serving([&] { status = http::serve(*app, "127.0.0.1", config["server"]["port"]); });
  const std::string url =
      "http://127.0.0.1:" + std::to_string(config["server"]["port"].get<int>()) + "/test/slow";
  TempDir dir("tavrin-slow");
  // The server may not be listening yet, so curl retries refused connections up to 50 times.
  ChildProcess request({"/usr/bin/curl", "-s", "--retry-connrefused", "--retry", "50", "--retry-delay",
                        "0", url},
                       dir.path(), {}, "slow");
  // Waits at most 3000 times 10 ms, about 30 seconds, for the job to start.
  for (int i = 0; i < 3000 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Not an ASSERT: returning here would destroy the unjoined serving thread and end the whole test
  // program.
  EXPECT_TRUE(running);
  // The signal goes to the test's own process, so the test relies on serve handling SIGTERM; the
  // default action would kill it.
  kill(getpid(), SIGTERM);
  // status is a plain int written by the other thread, so it may be read only after the join.
  serving.join();
  EXPECT_EQ(status, 0);
  // The full answer shows that the client was served after the signal, not cut off.
  EXPECT_EQ(request.finish().out, "{\n  \"answer\": 42\n}");
  const auto entries = server::state().log_queue.snapshot();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, "Server shutting down");
}

}  // namespace
}  // namespace tavrin::testing
