// Programs run to their end: both output streams read together, the time limit and the
// process group that goes with it.
#include "core/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "core/errors.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::process {
namespace {

using std::chrono::milliseconds;

TEST(ChildProcess, ReadsBothStreamsWithoutStalling) {
  // More than a pipe holds on each stream: reading one after the other would stall.
  const auto outcome = run_to_end(
      "/bin/sh",
      {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; exit 3"},
      std::chrono::seconds(20));
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.out.size(), 200000u);
  EXPECT_EQ(outcome.err.size(), 300000u);
}

TEST(ChildProcess, StopsTheWholeGroupAtTheLimit) {
  testing::TempDir temp("child-process");
  const auto pid_file = temp.path() / "grandchild";
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      run_to_end("/bin/sh",
                 {"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; echo started; wait"},
                 milliseconds(500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(outcome.exit_code, std::nullopt);
  EXPECT_EQ(outcome.out, "started\n");
  // The grandchild was killed with the group.
  EXPECT_TRUE(testing::process_ends(std::stoi(testing::read_file(pid_file))));
}

TEST(ChildProcess, ReportsAProgramThatCannotRun) {
  EXPECT_THROW((void)run_to_end("/nonexistent/program", {"program"}, milliseconds(500)),
               FileNotFoundError);
  testing::TempDir temp("child-process");
  testing::write_file(temp.path() / "not-executable", "#!/bin/sh\n");
  EXPECT_THROW((void)run_to_end(temp.path() / "not-executable", {"x"}, milliseconds(500)),
               OSError);
}

TEST(ChildProcess, SignalsTheChildAloneWithoutAGroup) {
  auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"sleep", "30"}});
  EXPECT_EQ(child.poll(), std::nullopt);
  child.signal_group(SIGTERM);
  EXPECT_EQ(child.wait_for(std::chrono::seconds(5)), -SIGTERM);
}

}  // namespace
}  // namespace tavrin::process
