// The real waits of stopping a llama-server that ignores SIGTERM: 15 s, then SIGKILL.
#include <gtest/gtest.h>

#include "support/fake_llama_child.hpp"
#include "mmc/local_recognizer.hpp"

namespace tavrin {
namespace {

TEST(LocalMmcSlow, AChildIgnoringTermIsKilledAfterFifteenSeconds) {
  testing::FakeLlamaChild fake;
  testing::ScopedEnv start("FAKE_LLAMA_START", "ignore_term");
  LocalMmcOptions options = fake.options();
  options.waits = mmc::ServerWaits{};
  tv_anpr_mmc_local mmc(options);
  const int pid = mmc.server_pid();
  const auto begin = std::chrono::steady_clock::now();
  mmc.close();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(testing::process_ends(pid));
}

}  // namespace
}  // namespace tavrin
