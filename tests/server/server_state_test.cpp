// The shared state's holders and counters, the worker pool and its replaceable slot.
#include "server/state/server_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "server/state/executor.hpp"
#include "server/state/worker_pool.hpp"
#include "server_fakes.hpp"

namespace tavrin::server {
namespace {

using testing::FixedDetector;
using testing::RegionEchoReader;

std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(ServerState, ReplacingASlotFreesNothingStillInUse) {
  SharedSlot<const PipelineDetector> slot;
  slot.store(std::make_shared<const FixedDetector>(std::vector<PipelineDetection>{}));
  const auto in_use = slot.load();
  const std::weak_ptr<const PipelineDetector> watch = in_use;
  slot.store(nullptr);
  EXPECT_FALSE(slot);
  EXPECT_FALSE(watch.expired());  // the running recognition keeps it
  EXPECT_EQ(in_use->detector(cv::Mat()).size(), 0U);
}

// Readers use what they loaded while other threads swap the models; the counter loses no
// increment (run under the thread sanitizer too).
TEST(ServerState, SlotSwapsAndCountersUnderContention) {
  ServerState& shared = state();
  const std::int64_t before = shared.request_count.load();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &shared] {
      const cv::Mat picture(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          shared.detector.store(std::make_shared<const FixedDetector>(
              std::vector<PipelineDetection>{{{0, 0, 1, 1}, 0.5}}));
          shared.ocr.store(ServerReader::over(std::make_shared<RegionEchoReader>("univ")));
          shared.default_region.set(i % 2 == 0 ? "kr" : "univ");
        } else if (const auto reader = shared.ocr.load()) {
          EXPECT_EQ(reader->predict(picture).text, "univ");
          EXPECT_THAT(shared.default_region.get(), ::testing::AnyOf("kr", "univ"));
        }
        shared.request_count.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.request_count.load() - before, kThreads * kRounds);
  shared.detector.store(nullptr);
  shared.ocr.store(nullptr);
}

TEST(WorkerPool, RunsJobsInOrderAndHandsBackResultsAndErrors) {
  WorkerPool pool(1);
  std::latch release(1);
  auto blocker = pool.submit([&] { release.wait(); });
  auto answer = pool.submit([] { return 42; });
  auto failure = pool.submit([]() -> int { throw ValueError("bad picture"); });
  // The running job is not counted; the two behind it are.
  while (pool.queued() != 2) std::this_thread::yield();
  release.count_down();
  EXPECT_EQ(answer.get(), 42);
  EXPECT_THROW(failure.get(), ValueError);
  blocker.get();
  EXPECT_EQ(pool.queued(), 0U);
}

TEST(WorkerPool, ShutdownRunsEverySubmittedJobThenRefusesNewOnes) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back(pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    }));
  }
  pool.shutdown();
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(error_text([&] { (void)pool.submit([] {}); }),
            "cannot schedule new futures after shutdown");
  pool.shutdown();  // again: returns at once
}

TEST(WorkerPool, ExecutorReplacementWaitsForTheOldPoolsJobs) {
  Executor slot;
  EXPECT_EQ(error_text([&] { (void)slot.submit([] {}); }), "Worker pool not running");
  EXPECT_EQ(slot.size(), 0U);
  EXPECT_EQ(slot.replace(4), 0U);

  std::atomic<bool> finished{false};
  auto running = slot.submit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  EXPECT_EQ(slot.replace(2), 4U);
  EXPECT_TRUE(finished);  // the resize returned only after the old pool's job ended
  EXPECT_EQ(slot.size(), 2U);
  EXPECT_EQ(slot.submit([] { return 7; }).get(), 7);
  slot.shutdown();
  EXPECT_EQ(slot.queued(), 0U);
}

// The server's stop: queued jobs are dropped, a running one is awaited only so long; a pool
// whose job outlasts the wait stays whole until the job ends.
TEST(WorkerPool, StopDropsQueuedJobsAndBoundsTheWaitForRunningOnes) {
  Executor slot;
  slot.replace(1);
  std::latch started(1);
  std::atomic<bool> release{false};
  auto running = slot.submit([&] {
    started.count_down();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  auto queued = slot.submit([] { return 2; });
  started.wait();

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(slot.shutdown_dropping_queued(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_THROW((void)queued.get(), std::future_error);
  EXPECT_EQ(error_text([&] { (void)slot.submit([] {}); }), "Worker pool not running");
  release = true;
  EXPECT_EQ(running.get(), 1);  // the late job still ran to its end

  WorkerPool idle(2);
  auto quick = idle.submit([] { return 3; });
  EXPECT_EQ(quick.get(), 3);
  EXPECT_TRUE(idle.shutdown_dropping_queued(std::chrono::seconds(5)));
}

// Submissions racing resizes are never lost (run under the thread sanitizer too).
TEST(WorkerPool, SubmissionsDuringResizesAllComplete) {
  Executor slot;
  slot.replace(2);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    for (std::size_t size = 1; !done; size = size % 4 + 1) slot.replace(size);
  });
  std::vector<std::thread> submitters;
  std::atomic<int> completed{0};
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (slot.submit([] { return 1; }).get() == 1) ++completed;
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  done = true;
  resizer.join();
  EXPECT_EQ(completed, 800);
}

}  // namespace
}  // namespace tavrin::server
