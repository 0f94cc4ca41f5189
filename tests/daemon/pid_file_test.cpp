/*
 * Checks how a PID is read from text and from the PID file of a temporary home, and which
 * processes may be signalled or count as alive.
 */
#include "daemon/pid_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/process_handle.hpp"
#include "daemon/server_lifecycle.hpp"
#include "daemon_fixture.hpp"

namespace tavrin::daemon {
namespace {

using testing::LifecycleHome;
using testing::write_file;

// The last case is too large for an int and has to give nothing rather than a wrapped number. The
// sign in "+5" is refused although common number parsers accept it.
TEST(PidFile, ParsesOnlyWholeNumbersAboveZero) {
  const struct {
    const char* text;
    std::optional<int> pid;
  } cases[] = {
      {"  1234\n", 1234}, {"1", 1},          {"abc", std::nullopt},  {"", std::nullopt},
      {"0", std::nullopt}, {"-1", std::nullopt}, {"12x", std::nullopt}, {"+5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << '"' << c.text << '"';
}

TEST(PidFile, ReadsWritesAndRemovesTheConfigDirectorysFile) {
  const LifecycleHome home;
  EXPECT_EQ(get_pid_file(), home.pid_file());
  EXPECT_EQ(read_our_pid(), std::nullopt);  // no folder at all
  // Removing a file that is not there is no error.
  EXPECT_NO_THROW(remove_pid_file());

  write_pid_file(4321);
  EXPECT_EQ(testing::read_file(home.pid_file()), "4321");
  EXPECT_EQ(read_our_pid(), 4321);

  write_file(home.pid_file(), "abc");
  EXPECT_EQ(read_our_pid(), std::nullopt);
  EXPECT_TRUE(pid_file_exists());  // reading never deletes
  remove_pid_file();
  EXPECT_FALSE(pid_file_exists());
}

TEST(ProcessProbe, NeverSignalsGroupsInitOrItself) {
  // To kill(), -1 means every process it may signal and 0 the caller's own group; 1 is init.
  for (long long pid : {-1LL, 0LL, 1LL, static_cast<long long>(getpid())}) {
    EXPECT_FALSE(signallable_pid(pid)) << pid;
  }
  // Only the number is judged: no process with this PID has to exist.
  EXPECT_TRUE(signallable_pid(getpid() + 1LL));
}

TEST(ProcessProbe, AnEndedChildCountsAsGone) {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (child == 0) _exit(0);
  ProcessHandle handle = ProcessHandle::own_child(child);
  ASSERT_TRUE(handle.wait_exit(std::chrono::seconds(5)));
  EXPECT_FALSE(is_process_alive(child));
  // An uncollected child would make this return its PID, not -1.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);  // collected already
  EXPECT_TRUE(is_process_alive(getpid()));
  EXPECT_FALSE(is_server_program(getpid()));
}

}  // namespace
}  // namespace tavrin::daemon
