// GET /api/logs and the live-event stream GET /api/events over real HTTP on loopback: the
// log view's window, the stream's exact bytes, its cap, clients that go, and the stop.
#include "server/routes/log_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/server_config.hpp"
#include "served_app.hpp"
#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"
#include "support/child_process.hpp"
#include "support/curl.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives the log routes of a server running inside the test process, so entries can be put in with
// server::add_log and the effects read back from the server's own state. Streams are held open by
// a curl child process or by RawClient objects, and closing those is how a client goes away. The
// counts of open streams, subscribers and this process's threads then show what is left. A stream
// test has to see the connected event before it logs or counts, since a request that was merely
// sent may not be subscribed yet.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Waits until `done` holds, at most `limit`.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 3s) {
  // The condition is tested before the clock, so it runs at least once, and one that turns true
  // during the last sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class LogRoutes : public ::testing::Test {
 protected:
  static ServerConfig config() {
    ServerConfig config = get_default_config();
    config["health"]["enabled"] = false;
    return config;
  }

  // Members are built in this order and destroyed in reverse: the home folder and its variable
  // exist before the server starts and outlast it.
  TempDir home_{"tavrin-log-routes"};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ServedApp app_{config()};
};

TEST_F(LogRoutes, LogViewAnswersTheNewestEntriesOldestFirstWithinOneTo500) {
  for (int i = 0; i < 510; ++i) server::add_log("line " + std::to_string(i));
  struct Case {
    std::string limit;
    std::vector<std::string> expected;  // first and last message
    std::size_t size;
  };
  const std::vector<Case> cases = {{"10", {"line 500", "line 509"}, 10},
                                   {"0", {"line 509", "line 509"}, 1},
                                   {"-5", {"line 509", "line 509"}, 1},
                                   {"10000", {"line 10", "line 509"}, 500}};
  for (const Case& c : cases) {
    const CurlResult r = run_curl({app_.url("/api/logs?pretty=false&limit=" + c.limit)});
    ASSERT_EQ(r.status, 200) << c.limit;
    const Json entries = Json::parse(r.body);
    ASSERT_EQ(entries.size(), c.size) << c.limit;
    EXPECT_EQ(entries.front()["message"], c.expected[0]) << c.limit;
    EXPECT_EQ(entries.back()["message"], c.expected[1]) << c.limit;
    std::vector<std::string> keys;
    for (const auto& [key, value] : entries.back().items()) keys.push_back(key);
    // The ordered JSON type keeps the keys as sent, so this checks their order too.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "full_timestamp", "message", "level"}));
  }
  EXPECT_EQ(Json::parse(run_curl({app_.url("/api/logs")}).body).size(), 100u);
  EXPECT_EQ(run_curl({app_.url("/api/logs?limit=many")}).status, 422);
}

TEST_F(LogRoutes, StreamSendsTheConnectedEventThenEachNewEntryAsOneEscapedDataLine) {
  server::add_log("logged before the client came");
  TempDir dir("tavrin-events");
  // -N stops curl from holding output back and -i puts the headers into it. The offered encodings
  // give meaning to the later check that the stream is not compressed.
  ChildProcess curl({"/usr/bin/curl", "-sN", "-i", "-H", "Accept-Encoding: gzip, br",
                     app_.url("/api/events")},
                    dir.path(), {}, "events");
  ASSERT_TRUE(curl.wait_for_output("event: connected\ndata: {}\n\n", 5s)) << curl.out();
  // The literal is split because the e would otherwise be read as another digit of the hex escape
  // before it.
  server::add_log("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x9A\x97", "warning");
  ASSERT_TRUE(curl.wait_for_output("\"level\": \"warning\"}\n\n", 5s)) << curl.out();

  const std::string out = curl.out();
  const auto body = out.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Two characters more keep the line end of the last header, so the searches below match a header
  // in any position.
  const std::string headers = out.substr(0, body + 2);
  EXPECT_NE(headers.find("Content-Type: text/event-stream\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Cache-Control: no-cache\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("X-Accel-Buffering: no\r\n"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-Encoding"), std::string::npos) << headers;

  const std::string events = out.substr(body + 4);
  // The connected event is exactly 27 characters, so the log entry has to begin right behind it.
  EXPECT_EQ(events.substr(0, 27), "event: connected\ndata: {}\n\n");
  EXPECT_EQ(events.find("before the client came"), std::string::npos);
  const std::string entry = events.substr(27);
  ASSERT_EQ(entry.rfind("data: {\"timestamp\": \"", 0), 0u) << entry;
  EXPECT_NE(entry.find("\"message\": \"Gr\\u00fc\\u00dfe \\ud83d\\ude97\", \"level\": \"warning\"}\n\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.find('\n'), entry.size() - 2);  // one line, then the blank line
}

TEST_F(LogRoutes, StreamsAreCappedAndClientsThatGoLeaveNothingBehind) {
  {
    // One request is served and its client closed before the thread count is taken as the
    // baseline.
    RawClient warm(app_.port(), "GET /api/logs");
    ASSERT_TRUE(warm.read_until("\r\n\r\n"));
  }
  const std::size_t threads = thread_count();
  const std::size_t subscribers = server::sse_subscribers().size();
  {
    std::vector<std::unique_ptr<RawClient>> open;
    for (std::size_t i = 0; i < server::kMaxEventStreams; ++i) {
      open.push_back(std::make_unique<RawClient>(app_.port(), "GET /api/events"));
      ASSERT_TRUE(open.back()->read_until("event: connected")) << i;
    }
    // Each earlier client has seen its connected event, so all the places are taken and this one
    // is over the cap.
    RawClient refused(app_.port(), "GET /api/events");
    ASSERT_TRUE(refused.read_until("}"));
    EXPECT_EQ(refused.received().rfind("HTTP/1.1 503", 0), 0u) << refused.received();
    EXPECT_NE(refused.received().find("\"detail\""), std::string::npos);
    // Other routes still answer while every stream is taken.
    EXPECT_EQ(run_curl({"-m", "2", app_.url("/api/logs?limit=1")}).status, 200);
  }
  // The clients closed at the end of the block, but the server notices that in its own time, hence
  // the wait.
  ASSERT_TRUE(eventually([] { return server::open_event_streams() == 0; }))
      << server::open_event_streams();

  // Repeated rounds let small leftovers add up. Each round needs 20 streams at once, so the cap
  // must not be below 20.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::unique_ptr<RawClient>> batch;
    for (int i = 0; i < 20; ++i) {
      batch.push_back(std::make_unique<RawClient>(app_.port(), "GET /api/events"));
      ASSERT_TRUE(batch.back()->read_until("event: connected")) << round << "/" << i;
    }
    batch.clear();
    ASSERT_TRUE(eventually([] { return server::open_event_streams() == 0; })) << round;
  }
  // Read without a further wait: a subscriber has to be gone by the time its stream is no longer
  // counted.
  EXPECT_EQ(server::sse_subscribers().size(), subscribers);
  EXPECT_LE(thread_count(), threads);  // no thread left behind by a stream
}

TEST_F(LogRoutes, StopEndsOpenStreamsPromptly) {
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(app_.port(), "GET /api/events"));
    ASSERT_TRUE(open.back()->read_until("event: connected"));
  }
  const auto started = std::chrono::steady_clock::now();
  // The clients are still connected here, so it is the server that must end the streams, and stop
  // may return only once none is counted.
  app_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(server::open_event_streams(), 0u);
}

}  // namespace
}  // namespace tavrin::testing
