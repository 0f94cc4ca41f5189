/*
 * Starts, restarts and stops real servers, and checks which processes a stop refuses to signal.
 * The tests compare the outcome, the printed text and what is left running. Those that use the
 * configuration create a LifecycleHome first, since it supplies the port and config directory used
 * when the options name none. Other software is played by a plain HTTP server, a relay, a sleeping
 * process and a shell that ignores SIGTERM.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "daemon/health_probe.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "daemon/server_kill.hpp"
#include "daemon/server_lifecycle.hpp"
#include "daemon_fixture.hpp"
#include "support/server_process.hpp"

namespace tavrin::daemon {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ForeignListener;
using testing::LifecycleHome;

// The callable's own result is dropped, so callers pass the outcome out through a captured
// variable.
std::string text_of(const auto& run) {
  std::ostringstream out;
  run(out);
  return out.str();
}

// The steps build on each other: the second start needs the server of the first, the restart
// replaces that server, and the stop ends the one the restart made.
TEST(DetachedStart, StartsRefusesASecondStartStopsAndRestarts) {
  const LifecycleHome home;
  StartOutcome outcome{};
  std::string out = text_of([&](std::ostream& o) {
    outcome = start_server({.daemon = true, .threads = 3}, o);
  });
  ASSERT_EQ(outcome, StartOutcome::started) << out << home.server_log();
  // The file is there as soon as a detached start returns. Its PID is then matched with the
  // printed text and the listener on the port, which shows that all three mean the same process.
  const std::optional<int> pid = read_our_pid();
  ASSERT_TRUE(pid);
  EXPECT_THAT(out, StartsWith("Starting server (PID: " + std::to_string(*pid) + ")...\n  Loading models"));
  EXPECT_THAT(out, HasSubstr(" done!\n  Dashboard: http://127.0.0.1:" + std::to_string(home.port())));
  EXPECT_THAT(out, HasSubstr("  Logs:      " + (home.config_dir() / "logs" / "server.log").string()));
  EXPECT_EQ(listener_on_port(home.port())->pid, *pid);
  const auto health = query_health("127.0.0.1", home.port());
  ASSERT_TRUE(health);
  EXPECT_EQ((*health)["started_by"], "sdk-cli");
  EXPECT_EQ((*health)["threads"], 3);  // the thread count reaches the child

  // No thread count is given this time; the running server is reported and left as it is.
  out = text_of([&](std::ostream& o) { outcome = start_server({.daemon = true}, o); });
  EXPECT_EQ(outcome, StartOutcome::already_running);
  EXPECT_EQ(out, "Server already running (PID: " + std::to_string(*pid) + ")\nURL: http://127.0.0.1:" +
                     std::to_string(home.port()) + "\n");

  // The options do not ask for a daemon, yet the call returns with a new server running in the
  // background and its PID on file.
  out = text_of([&](std::ostream& o) { outcome = restart_server({}, o); });
  EXPECT_EQ(outcome, StartOutcome::started) << out << home.server_log();
  // Other servers on this machine make the stop print a table first.
  EXPECT_THAT(out, HasSubstr("Server stopped (PID: " + std::to_string(*pid)));
  // By the time the restart returns, the old process has to be gone and not merely signalled.
  EXPECT_FALSE(is_process_alive(*pid));
  const std::optional<int> restarted = read_our_pid();
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *pid);

  StopOutcome stopped{};
  // With empty options the stop has to find the server through the configuration and the PID file.
  out = text_of([&](std::ostream& o) { stopped = stop_server({}, o); });
  EXPECT_EQ(stopped, StopOutcome::stopped) << out;
  EXPECT_FALSE(is_process_alive(*restarted));
  EXPECT_FALSE(pid_file_exists());
}

TEST(ForegroundStart, ServesUntilInterruptedWithoutAPidFile) {
  const LifecycleHome home;
  testing::TempDir dir;
  // A foreground start returns only after the server ends, so it needs a process of its own that
  // the test can interrupt.
  testing::ChildProcess driver({LIFECYCLE_DRIVER, "foreground"}, dir.path(), home.env());
  // Waiting for an answer makes sure that the signal below reaches a serving process and not one
  // still loading.
  ASSERT_TRUE(testing::wait_answering(home.port()));
  const auto health = query_health("127.0.0.1", home.port());
  ASSERT_TRUE(health);
  EXPECT_EQ((*health)["started_by"], "sdk-cli");
  // Checked while the server runs; after the interrupt a missing file would prove less.
  EXPECT_FALSE(pid_file_exists());
  // The same signal as Ctrl+C in a terminal. The driver exits with 0 only if start_server returned
  // "started", so an interrupted server counts as a success.
  driver.send(SIGINT);
  const testing::ProcessResult done = driver.finish();
  EXPECT_EQ(done.status, 0) << done.err;
  const std::string rule(60, '=');
  const std::string address = "http://127.0.0.1:" + std::to_string(home.port());
  // 4 is the thread count when no option sets one. Only the beginning is compared, as the server
  // may print more while it runs.
  EXPECT_THAT(done.out, StartsWith(rule + "\n  Tavrin ANPR Server\n" + rule + "\n  Dashboard: " +
                                   address + "\n  API Docs:  " + address + "/docs\n  Threads:   4\n" +
                                   rule + "\n  Press Ctrl+C to stop\n\n"));
}

TEST(DetachedStart, FailsWhenAnotherProgramHoldsThePort) {
  const LifecycleHome home;
  // The holder takes the configured port before the start is tried, and it answers HTTP; a port
  // that answers is therefore not enough to be taken for a server.
  ForeignListener holder = ForeignListener::http_server(home.port());
  StartOutcome outcome{};
  const std::string out = text_of([&](std::ostream& o) { outcome = start_server({.daemon = true}, o); });
  EXPECT_EQ(outcome, StartOutcome::failed);
  // Found before anything starts, and named.
  EXPECT_EQ(out, "Error: Port " + std::to_string(home.port()) +
                     " is already in use by another program (PID " + std::to_string(holder.pid()) +
                     "). Choose another port with --port.\n");
  EXPECT_FALSE(pid_file_exists());
  // The missing log file shows that no child was launched.
  EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "logs" / "server.log"));
  EXPECT_TRUE(holder.running());
}

// A server on a port other than the configured one is known by its PID file: starting the
// same again neither forgets it nor starts a second one, and it is stopped by its port.
TEST(DetachedStart, ASecondStartOnAnotherPortKeepsTheRunningServer) {
  const LifecycleHome home;
  // The configuration still names home.port(), so looking only there would miss this server.
  const int port = home.port() + 1;
  StartOutcome outcome{};
  std::string out = text_of([&](std::ostream& o) {
    outcome = start_server({.host = "127.0.0.1", .port = port, .daemon = true}, o);
  });
  ASSERT_EQ(outcome, StartOutcome::started) << out << home.server_log();
  const std::optional<int> pid = read_our_pid();
  ASSERT_TRUE(pid);

  out = text_of([&](std::ostream& o) {
    outcome = start_server({.host = "127.0.0.1", .port = port, .daemon = true}, o);
  });
  EXPECT_EQ(outcome, StartOutcome::already_running);
  EXPECT_EQ(out, "Server already running (PID: " + std::to_string(*pid) + ")\nURL: http://127.0.0.1:" +
                     std::to_string(port) + "\n");
  // The second start must neither delete the file nor write another PID into it.
  EXPECT_EQ(read_our_pid(), pid);
  EXPECT_TRUE(is_process_alive(*pid));

  // Nor does a start on the configured port put a second server beside it.
  out = text_of([&](std::ostream& o) { outcome = start_server({.daemon = true}, o); });
  EXPECT_EQ(outcome, StartOutcome::already_running) << out;
  // The outcome alone could hide a stray process, so the configured port is tried as well.
  EXPECT_FALSE(testing::port_accepts(home.port()));

  StopOutcome stopped{};
  out = text_of([&](std::ostream& o) { stopped = stop_server({.target_port = port}, o); });
  EXPECT_EQ(stopped, StopOutcome::stopped) << out;
  EXPECT_FALSE(is_process_alive(*pid));
}

// Force does not help when the target is given as a port: the process behind it has to be a
// server. A target given as a PID is treated differently, as the sleeper test below shows.
TEST(Stop, RefusesAnotherProgramsPortEvenForced) {
  const LifecycleHome home;
  ForeignListener other = ForeignListener::http_server(testing::closed_loopback_port());
  StopOutcome outcome{};
  const std::string out = text_of([&](std::ostream& o) {
    outcome = stop_server({.force = true, .target_port = other.port()}, o);
  });
  EXPECT_EQ(outcome, StopOutcome::refused);
  EXPECT_EQ(out, "No ANPR server found on port " + std::to_string(other.port()) + ".\n(Port " +
                     std::to_string(other.port()) +
                     " is in use by another application — refusing to kill PID " +
                     std::to_string(other.pid()) + ")\n");
  EXPECT_TRUE(other.running());
}

TEST(Stop, KillsAProcessThatIsNoServerOnlyWhenForced) {
  const LifecycleHome home;
  testing::TempDir dir;
  // 300 seconds is far longer than the test takes, so the process ends early only if something
  // kills it.
  testing::ChildProcess sleeper({"/bin/sleep", "300"}, dir.path());
  const std::string pid = std::to_string(sleeper.pid());
  StopOutcome outcome{};
  std::string out = text_of([&](std::ostream& o) { outcome = stop_server({.target_pid = sleeper.pid()}, o); });
  EXPECT_EQ(outcome, StopOutcome::refused);
  EXPECT_EQ(out, "PID " + pid + " is not an ANPR server — refusing to kill.\n"
                 "(Use --force to override, but double-check the PID first:\n"
                 "   ps -p " + pid + " -o pid,user,command )\n");
  // The refusal comes first in the test because the forced stop below ends the same process.
  EXPECT_TRUE(sleeper.running());

  out = text_of([&](std::ostream& o) {
    outcome = stop_server({.force = true, .target_pid = sleeper.pid()}, o);
  });
  EXPECT_EQ(outcome, StopOutcome::stopped);
  EXPECT_EQ(out, "⚠️  PID " + pid + " is not a known ANPR server, killing anyway (--force).\n"
                 "Server stopped (PID: " + pid + ")\n");
  EXPECT_FALSE(sleeper.running());
}

TEST(Stop, NeverSignalsInvalidPids) {
  const LifecycleHome home;
  // Each of these is refused even with force, which is otherwise enough to end a process that is
  // no server.
  for (const long long pid : {-1LL, 1LL, static_cast<long long>(getpid())}) {
    StopOutcome outcome{};
    const std::string out = text_of([&](std::ostream& o) {
      outcome = stop_server({.force = true, .target_pid = pid}, o);
    });
    EXPECT_EQ(outcome, StopOutcome::refused) << pid;
    // Only the beginning is fixed, so the text after the PID may differ from case to case.
    EXPECT_THAT(out, StartsWith("Refusing to signal PID " + std::to_string(pid)));
  }
  // "-1" in the PID file is no PID: the file goes, nothing is signalled. (No listing tools,
  // so that servers elsewhere on this machine play no part.)
  const testing::TempDir no_tools;
  const testing::ScopedEnv path("PATH", no_tools.path().c_str());
  testing::write_file(home.pid_file(), "-1");
  StopOutcome outcome{};
  const std::string out = text_of([&](std::ostream& o) { outcome = stop_server({}, o); });
  EXPECT_EQ(outcome, StopOutcome::not_running);
  EXPECT_EQ(out, "Server is not running\n");
  EXPECT_FALSE(pid_file_exists());
}

// The relay listens on the configured port and passes requests on to a real server elsewhere. A
// health check there succeeds although the process holding the port is not the server, so a stop
// that trusted the answer would signal the wrong program.
TEST(Stop, NeverSignalsARelayInFrontOfAServer) {
  const LifecycleHome home;
  testing::ServerProcess server;
  ASSERT_TRUE(server.wait_ready());
  ForeignListener relay = ForeignListener::relay(home.port(), server.port());
  // Without this the refusals below would prove little, as the port would simply not look like a
  // server's.
  ASSERT_TRUE(is_anpr_server("127.0.0.1", home.port()));  // the relay answers as a server

  // The relay is reached by port, by port with force, by PID, and through the configured port when
  // no target is given. Force with a PID is left out because that combination does end a process
  // that is no server.
  const StopOptions attempts[] = {{.target_port = home.port()},
                                  {.force = true, .target_port = home.port()},
                                  {.target_pid = relay.pid()},
                                  {}};
  for (const StopOptions& attempt : attempts) {
    std::ostringstream out;
    EXPECT_EQ(stop_server(attempt, out), StopOutcome::refused) << out.str();
  }
  EXPECT_TRUE(relay.running());
  // The server behind the relay has to survive too.
  EXPECT_TRUE(testing::port_accepts(server.port()));
}

TEST(Stop, ASignalIgnoredIsFollowedByAKill) {
  testing::TempDir dir;
  // The trap is set before the file is created, so once the file exists SIGTERM is already
  // ignored. The endless loop keeps the shell alive until it is killed.
  testing::ChildProcess stubborn(
      {"/bin/sh", "-c", "trap '' TERM; : > trapped; while :; do sleep 1; done"}, dir.path(), {},
      "stubborn", dir.path());
  // The shell says when its trap is set: a fixed wait may be too short on a busy machine.
  const auto waited_from = std::chrono::steady_clock::now();
  while (!std::filesystem::exists(dir.path() / "trapped")) {
    // Gives up after 30 seconds, so that a shell that never gets this far fails the test instead
    // of hanging it.
    ASSERT_LT(std::chrono::steady_clock::now() - waited_from, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::optional<ProcessHandle> target = ProcessHandle::open(stubborn.pid());
  ASSERT_TRUE(target);
  const auto started = std::chrono::steady_clock::now();
  // The shell ignores SIGTERM, so it can end only by the kill that follows the 500 ms of waiting.
  EXPECT_TRUE(terminate(*target, false, std::chrono::milliseconds(500)).ended);
  // Ending sooner would mean that the process was killed without its time to finish.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_FALSE(stubborn.running());
}

}  // namespace
}  // namespace tavrin::daemon
