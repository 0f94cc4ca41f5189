// The owned llama-server child: its command line and port, the readiness wait with its two
// failures, stopping it (with whatever it started) and closing under running requests.
#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/core.hpp>
#include <thread>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "mmc/local_recognizer.hpp"
#include "support/fake_llama_child.hpp"

namespace tavrin {
namespace {

using testing::FakeLlamaChild;
using testing::ScopedEnv;

// Runs the recogniser against a fake llama-server program that it starts as a real child process.
// Environment variables tell the child how to behave, so a test must set them before it constructs
// the recogniser, whose constructor starts the child and waits until it is ready. The child writes
// its arguments and process numbers to a log, which the tests read back. They then check that
// closing, destruction or a failed start leaves no process behind.
class LocalMmc : public ::testing::Test {
 protected:
  FakeLlamaChild fake_;
};

TEST_F(LocalMmc, StartsTheServerWithItsCommandLineOnAProbedPort) {
  LocalMmcOptions options = fake_.options();
  options.n_gpu_layers = 7;
  options.ctx = 2048;
  tv_anpr_mmc_local mmc(options);
  ASSERT_TRUE(mmc.port().has_value());
  const std::string port = std::to_string(*mmc.port());
  EXPECT_NE(*mmc.port(), 0);
  EXPECT_EQ(mmc.server_url(), "http://127.0.0.1:" + port);
  EXPECT_TRUE(mmc.owns_server());
  // The whole argument list is compared in order, with the layer count, context size and port
  // passed as decimal text.
  EXPECT_EQ(fake_.first("argv"),
            nlohmann::json({FAKE_LLAMA_SERVER, "-m", fake_.llm().string(), "--mmproj",
                            fake_.mmproj().string(), "-ngl", "7", "-c", "2048", "--host",
                            "127.0.0.1", "--port", port, "--parallel", "1"}));
  // The number has to be taken before closing, because close resets it to -1.
  const int pid = mmc.server_pid();
  EXPECT_EQ(fake_.first("pid"), pid);
  EXPECT_TRUE(testing::process_alive(pid));
  mmc.close();
  EXPECT_EQ(mmc.server_pid(), -1);
  EXPECT_TRUE(testing::process_ends(pid));
  mmc.close();  // a second close does nothing
}

TEST_F(LocalMmc, AChildThatExitsAtOnceIsReportedWithItsCode) {
  ScopedEnv start("FAKE_LLAMA_START", "exit:3");
  const auto begin = std::chrono::steady_clock::now();
  try {
    tv_anpr_mmc_local mmc(fake_.options());
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "llama-server exited early (code 3)");
  }
  // The fixture's options allow 20 seconds for starting, so ending in under 10 shows that the exit
  // itself was noticed, not the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST_F(LocalMmc, AServerNeverReadyIsStoppedAtTheDeadline) {
  ScopedEnv start("FAKE_LLAMA_START", "never_ready");
  LocalMmcOptions options = fake_.options();
  options.startup_timeout = 1.0;
  try {
    tv_anpr_mmc_local mmc(options);
    FAIL() << "no error";
  } catch (const TimeoutError& error) {
    EXPECT_STREQ(error.what(), "llama-server not ready within 1.0s");
  }
  // The constructor threw, so there is no object to ask for the process number, and it comes from
  // the child's log instead.
  EXPECT_TRUE(testing::process_ends(fake_.first("pid").get<int>()));
}

TEST_F(LocalMmc, ClosingKillsAChildThatIgnoresTermWithEverythingItStarted) {
  ScopedEnv start("FAKE_LLAMA_START", "ignore_term,grandchild");
  tv_anpr_mmc_local mmc(fake_.options());
  const int child = mmc.server_pid();
  const int grandchild = fake_.first("grandchild").get<int>();
  EXPECT_TRUE(testing::process_alive(grandchild));
  const auto begin = std::chrono::steady_clock::now();
  mmc.close();
  // The fixture's options give the child 500 ms to obey SIGTERM. This child ignores it, so close
  // can't return sooner without skipping that grace period.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
  EXPECT_TRUE(testing::process_ends(child));
  // Killing the child alone would leave this process running, so the stop has to reach everything
  // the child started.
  EXPECT_TRUE(testing::process_ends(grandchild));
}

TEST_F(LocalMmc, DestructionStopsTheChild) {
  int pid = 0;
  {
    tv_anpr_mmc_local mmc(fake_.options());
    pid = mmc.server_pid();
  }
  EXPECT_TRUE(testing::process_ends(pid));
}

TEST_F(LocalMmc, RefusesProgramsItCannotOrMayNotRun) {
  LocalMmcOptions options = fake_.options();
  options.server_bin = "/nonexistent/llama-server";
  try {
    tv_anpr_mmc_local mmc(options);
    FAIL() << "no error";
  } catch (const FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "llama-server not found: /nonexistent/llama-server");
  }
  testing::TempDir temp("local-mmc-bin");
  const auto shared = temp.path() / "llama-server";
  // The script hands its arguments to the fake, so if it were started the fake would leave events
  // in the log.
  testing::write_file(shared, "#!/bin/sh\nexec " FAKE_LLAMA_SERVER " \"$@\"\n");
  // Mode 0777 leaves the script executable, so the refusal below isn't for lack of permission to
  // run it.
  std::filesystem::permissions(shared, std::filesystem::perms(0777));
  options.server_bin = shared.string();
  EXPECT_THROW(tv_anpr_mmc_local{options}, OSError);
  EXPECT_TRUE(fake_.events().empty());
}

TEST_F(LocalMmc, AttachedRecogniserStartsAndContactsNothing) {
  tv_anpr_mmc_local mmc(LocalMmcOptions::attached_to("http://127.0.0.1:1//"));
  // Both trailing slashes are dropped from the address.
  EXPECT_EQ(mmc.server_url(), "http://127.0.0.1:1");
  EXPECT_FALSE(mmc.owns_server());
  EXPECT_EQ(mmc.port(), std::nullopt);
  EXPECT_EQ(mmc.server_pid(), -1);
  mmc.close();
  const cv::Mat scene(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
  // The connection fails only here, on the first request, as the constructor contacted nothing.
  // Closing an attached recogniser doesn't turn this into another kind of error.
  EXPECT_THROW((void)mmc.enrich(scene, std::vector<MMCPlateQuery>{{"", {0.1, 0.1, 0.2, 0.2}}}),
               http::HttpError);
}

TEST_F(LocalMmc, CloseDuringEnrichmentsLetsEachSucceedOrFailToConnect) {
  // The 40 ms delay keeps requests under way for most of the time, so close is likely to meet some
  // of them in the middle.
  ScopedEnv replies("FAKE_LLAMA_REPLIES",
                    R"([{"content": "{\"make\": \"Kia\"}", "delay_ms": 40}])");
  tv_anpr_mmc_local mmc(fake_.options());
  const int pid = mmc.server_pid();
  const cv::Mat scene(60, 80, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::vector<MMCPlateQuery> queries = {{"AB", {0.4, 0.4, 0.5, 0.5}}};
  std::atomic<int> successes = 0;
  std::atomic<int> other_failures = 0;
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        try {
          const auto result = mmc.enrich(scene, queries);
          if (result["results"][0]["mmc_make"] == "Kia") ++successes;
        } catch (const http::HttpError&) {
          // the server is gone: connection refused or cut
        } catch (...) {
          ++other_failures;
        }
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (successes < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This check must not end the test early: returning with unjoined threads would make their
  // destructors call std::terminate.
  EXPECT_GE(successes, 4);
  // The threads are stopped only after close, so they go on sending requests while the server
  // shuts down and after it has gone.
  mmc.close();
  stop = true;
  // The threads use the recogniser and the counters by reference, so they must finish before the
  // last count is read and the locals are destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(other_failures, 0);
  EXPECT_TRUE(testing::process_ends(pid));
}

}  // namespace
}  // namespace tavrin
