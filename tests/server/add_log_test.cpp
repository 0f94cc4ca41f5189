// The event log: ring bounds, console lines, live-event queues and the fan-out.
#include "server/state/add_log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/state/event_queue.hpp"
#include "server/state/server_state.hpp"
#include "server/state/subscriber_list.hpp"
#include "server_fakes.hpp"
#include "stdout_redirect.hpp"

namespace tavrin::server {
namespace {

using testing::Pipe;
using testing::QuietStdout;
using testing::StdoutRedirect;

// Plays a client whose delivery fails, to check that add_log contains the exception.
class ThrowingSubscriber final : public EventSubscriber {
 public:
  void append(const LiveEvent&) override { throw std::runtime_error("client gone"); }
};

// Counts deliveries without keeping the events. The counter is atomic because several logging
// threads can call append at once.
class CountingSubscriber final : public EventSubscriber {
 public:
  void append(const LiveEvent&) override { ++count; }
  std::atomic<long> count{0};
};

// One entry more than the ring holds, so exactly "ring 1" falls out, along with anything logged
// before. That makes the result independent of what the shared state held at the start.
TEST(AddLog, RingKeepsTheLast500EntriesOldestFirst) {
  {
    // Its scope ends before the checks, so that their failure messages are not silenced with the
    // log lines.
    const QuietStdout quiet;
    for (int i = 1; i <= 501; ++i) add_log("ring " + std::to_string(i));
  }
  const auto entries = state().log_queue.snapshot();
  ASSERT_EQ(entries.size(), 500U);
  EXPECT_EQ(entries.front().message, "ring 2");
  EXPECT_EQ(entries.back().message, "ring 501");
  EXPECT_EQ(entries.back().level, "info");
}

// "alert" is not a known level: it prints the "i" icon but is stored under its own name.
TEST(AddLog, PrintsOneLinePerEntryWithTheLevelIcon) {
  struct Case {
    const char* level;
    const char* icon;
  };
  const std::vector<Case> cases = {
      {"info", "i"}, {"success", "+"}, {"warning", "!"}, {"error", "x"}, {"alert", "i"}};
  // Nothing reads the pipe until all six lines are written, so the output has to fit in the pipe's
  // buffer; many more cases here could block the test.
  Pipe pipe;
  {
    // The redirect must end before the pipe is read, because stdout would otherwise remain an open
    // write end and the reader would see no end of input.
    StdoutRedirect redirect(pipe.fds[1]);
    for (const Case& c : cases) add_log(std::string("level ") + c.level, c.level);
    add_log("no level given");
  }
  pipe.close_write();
  const std::string printed = pipe.read_all();

  std::string expected_pattern;
  for (const Case& c : cases) {
    // The icon sits in a character class, so "+" is matched literally and not as a repeat.
    expected_pattern +=
        R"(\[\d\d:\d\d:\d\d\] \[[)" + std::string(c.icon) + R"(]\] level )" + c.level + "\n";
  }
  expected_pattern += R"(\[\d\d:\d\d:\d\d\] \[i\] no level given)"
                      "\n";
  // regex_match covers the whole output, so an extra or missing line fails too.
  EXPECT_TRUE(std::regex_match(printed, std::regex(expected_pattern))) << printed;

  const auto entries = state().log_queue.snapshot();
  // Counted from the end, because the ring may hold entries of earlier tests; the last entry is
  // the one without a level.
  EXPECT_EQ(entries[entries.size() - 2].level, "alert");  // stored as given
  EXPECT_EQ(entries.back().level, "info");
  const nlohmann::ordered_json json = entries.back();
  EXPECT_EQ(json.dump().find(R"({"timestamp":")"), 0U);
  // The fraction is either absent or six digits long.
  EXPECT_TRUE(std::regex_match(json.at("full_timestamp").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_EQ(json.at("message"), "no level given");
}

// Failing to print must not cost the entry: the checks at the end find the messages in the log
// although none reached a console.
TEST(AddLog, ClosedOrBrokenStdoutNeitherThrowsNorKills) {
  {
    Pipe pipe;
    pipe.close_read();  // a reader that went away: writing raises SIGPIPE unless ignored
    StdoutRedirect redirect(pipe.fds[1]);
    add_log("into a broken pipe", "error");
    add_log("and again", "error");
  }
  {
    // Writing to a read-only descriptor returns an error and raises no signal, so this covers the
    // other way of failing.
    const int null_fd = open("/dev/null", O_RDONLY);  // a stream that cannot be written
    StdoutRedirect redirect(null_fd);
    close(null_fd);
    add_log("into a read-only stream");
  }
  const auto entries = state().log_queue.snapshot();
  // Three messages were logged above, so the third from the end is the first of them.
  EXPECT_EQ(entries[entries.size() - 3].message, "into a broken pipe");
  EXPECT_EQ(entries.back().message, "into a read-only stream");
}

TEST(AddLog, FullQueueDropsItsOldestAndPopWaitsOnlyItsTimeout) {
  EventQueue queue;
  // One event too many: event 1 is dropped and the next pop returns 2.
  for (int i = 1; i <= 101; ++i) queue.append(LiveEvent{{"n", i}});
  EXPECT_EQ(queue.size(), EventQueue::kCapacity);
  EXPECT_EQ(queue.pop(std::chrono::milliseconds(0))->at("n"), 2);

  EventQueue empty;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(empty.pop(std::chrono::milliseconds(30)));
  // Only the lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  // The event may arrive before or during the wait; pop returns 7 either way, and the five seconds
  // are just a limit.
  std::thread producer([&] { empty.append(LiveEvent{{"n", 7}}); });
  EXPECT_EQ(empty.pop(std::chrono::seconds(5))->at("n"), 7);
  producer.join();
}

TEST(AddLog, ThrowingSubscriberStopsNoOther) {
  const auto first = std::make_shared<CountingSubscriber>();
  const auto thrower = std::make_shared<ThrowingSubscriber>();
  const Subscription last(sse_subscribers());
  sse_subscribers().add(first);
  sse_subscribers().add(thrower);
  add_log("fan-out", "success");
  // The subscriber list is shared by the whole process, so what is added by hand must be taken out
  // again, or later tests would deliver to it.
  sse_subscribers().remove(first);
  sse_subscribers().remove(thrower);

  EXPECT_EQ(first->count, 1);
  // A zero timeout is enough because add_log has queued the event by the time it returns.
  const auto event = last.queue().pop(std::chrono::milliseconds(0));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->at("message"), "fan-out");
  EXPECT_EQ(event->at("level"), "success");
  EXPECT_EQ(state().log_queue.snapshot().back().message, "fan-out");
}

// Many threads log while clients come and go (run under the thread sanitizer too).
TEST(AddLog, ManyThreadsLogWhileClientsComeAndGo) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10'000;
  // Subscribed before the first thread starts and removed after the last ends, so it must receive
  // every event while other clients join and leave.
  const auto steady = std::make_shared<CountingSubscriber>();
  sse_subscribers().add(steady);
  {
    const QuietStdout quiet;
    std::atomic<bool> done{false};
    std::thread churn([&] {
      while (!done) {
        // A new subscription on each pass makes the list change while add_log is walking it.
        const Subscription client(sse_subscribers());
        (void)client.queue().pop(std::chrono::milliseconds(0));
      }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
      loggers.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i) add_log("thread " + std::to_string(t), "info");
      });
    }
    for (auto& logger : loggers) logger.join();
    // Set only after the loggers have finished, so clients keep coming and going for as long as
    // there is logging.
    done = true;
    churn.join();
  }
  sse_subscribers().remove(steady);
  // 8 threads times 10,000 messages make 80,000 deliveries; an exact match rules out lost and
  // doubled ones.
  EXPECT_EQ(steady->count, kThreads * kPerThread);
  EXPECT_EQ(state().log_queue.size(), 500U);
}

}  // namespace
}  // namespace tavrin::server
