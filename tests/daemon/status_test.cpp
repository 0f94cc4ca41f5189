/*
 * Checks both the answer of get_status and what the call does to the PID file, because asking for
 * the status can delete it. A file that holds no valid PID, or the PID of a process that is no
 * server, is removed. It stays when a server holds the configured port or when it names a live
 * server elsewhere.
 */
#include <gtest/gtest.h>

#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "daemon/server_lifecycle.hpp"
#include "daemon_fixture.hpp"
#include "support/server_process.hpp"

namespace tavrin::daemon {
namespace {

using testing::LifecycleHome;

TEST(GetStatus, NothingRunningClearsUnreadableAndForeignPidFiles) {
  const LifecycleHome home;
  ServerStatus status = get_status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.pid, std::nullopt);
  EXPECT_EQ(status.host, "127.0.0.1");
  EXPECT_EQ(status.port, home.port());
  EXPECT_EQ(status.url, "http://127.0.0.1:" + std::to_string(home.port()));

  // Each round writes the file anew, since the status call of the round before has removed it.
  for (const std::string content : {"abc", "-1", "0"}) {
    testing::write_file(home.pid_file(), content);
    EXPECT_FALSE(get_status().running);
    EXPECT_FALSE(std::filesystem::exists(home.pid_file())) << content;
  }
  // A live process that is not a server program.
  write_pid_file(getpid());
  EXPECT_FALSE(get_status().running);
  EXPECT_FALSE(std::filesystem::exists(home.pid_file()));
}

TEST(GetStatus, FindsTheServerOnTheConfiguredPort) {
  const LifecycleHome home;
  testing::ServerProcess server({}, {}, home.port());
  ASSERT_TRUE(server.wait_ready());
  // The text is a well-formed PID with white space around it, so the comparison below also shows
  // that the file was not rewritten.
  testing::write_file(home.pid_file(), " 1234\n");  // stale: the listener wins, the file stays
  const ServerStatus status = get_status();
  EXPECT_TRUE(status.running);
  ASSERT_TRUE(status.pid);
  // The reported PID has to come from the process on the port, not from the file.
  EXPECT_TRUE(is_server_program(*status.pid));
  EXPECT_EQ(status.pid, listener_on_port(home.port())->pid);
  EXPECT_EQ(testing::read_file(home.pid_file()), " 1234\n");
}

TEST(GetStatus, KeepsThePidFileOfAServerNotAnsweringOnTheConfiguredPort) {
  const LifecycleHome home;
  // No port is passed, so this server does not run on the configured one.
  testing::ServerProcess elsewhere;
  ASSERT_TRUE(elsewhere.wait_ready());
  const std::optional<Listener> listener = listener_on_port(elsewhere.port());
  ASSERT_TRUE(listener);
  write_pid_file(listener->pid);
  // "Not running" speaks of the configured port only. The file is kept because it is what still
  // leads to the server on the other port.
  EXPECT_FALSE(get_status().running);
  EXPECT_EQ(read_our_pid(), listener->pid);
}

}  // namespace
}  // namespace tavrin::daemon
