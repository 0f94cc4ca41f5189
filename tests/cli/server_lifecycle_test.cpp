// The lifecycle subcommands through tv-anpr, on 127.0.0.1 and free ports with a temporary
// home: a detached start, the status report, recognition and a region change through the
// started server, its stop; the exit statuses of a start that fails and of a refused stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "support/loopback.hpp"

namespace tavrin::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stops the server on `port` when the test ends, whatever happened.
class StopOnExit {
 public:
  StopOnExit(const CliSandbox& sandbox, EnvChanges env, std::string port)
      : sandbox_(sandbox), env_(std::move(env)), port_(std::move(port)) {}
  ~StopOnExit() { (void)sandbox_.run({"server", "stop", "--port", port_}, env_); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  const CliSandbox& sandbox_;
  EnvChanges env_;
  std::string port_;
};

TEST(ServerLifecycle, DetachedServerIsReportedServesTheClientCommandsAndStops) {
  const CliSandbox sandbox;
  const std::string port = std::to_string(closed_loopback_port());
  const EnvChanges env = {{"ANPR_PORT", port}};
  const StopOnExit stop_on_exit(sandbox, env, port);

  const RunResult start = sandbox.run({"server", "start", "--daemon"}, env);
  ASSERT_EQ(start.status, 0) << start.out;
  const RunResult status = sandbox.run({"server", "status"}, env);
  EXPECT_THAT(status.out, StartsWith("Server running (PID: "));
  EXPECT_THAT(status.out, HasSubstr("  URL: http://127.0.0.1:" + port + "\n  Version:  "));

  std::filesystem::copy_file(std::filesystem::path(TAVRIN_SOURCE_DIR) / "samples/scene-01.jpg",
                             sandbox.work() / "scene-01.jpg");
  const RunResult detect = sandbox.run({"server", "detect", "scene-01.jpg", "--port", port});
  EXPECT_THAT(detect.out, ContainsRegex("^  scene-01\\.jpg: ([0-9]+ plate\\(s\\)|\\(no plates\\))"
                                        "  \\[[0-9]+\\.[0-9]{2}s\\]\n"));
  const RunResult region = sandbox.run({"server", "region", "kr", "--port", port});
  EXPECT_THAT(region.out, StartsWith("Region changed: "));

  const RunResult stop = sandbox.run({"server", "stop"}, env);
  EXPECT_EQ(stop.status, 0) << stop.out;
  const RunResult after = sandbox.run({"server", "status"}, env);
  EXPECT_THAT(after.out, StartsWith("Server is not running\n  Installed version: "));
  // Nothing to stop. By port: a plain stop asks which server to stop while other tests run
  // servers of their own.
  const RunResult again = sandbox.run({"server", "stop", "--port", port}, env);
  EXPECT_EQ(again.status, 0) << again.out;
}

// A server started on a port of its own: the sign-in link names that port, and a second
// start of the same leaves it running and known.
TEST(ServerLifecycle, ServerOnAnotherPortIsFoundAgain) {
  const CliSandbox sandbox;
  const EnvChanges env = {{"ANPR_PORT", std::to_string(closed_loopback_port())}};
  const std::string port = std::to_string(closed_loopback_port());
  const StopOnExit stop_on_exit(sandbox, env, port);
  const std::vector<std::string> start_command = {"server", "start",  "-d",  "--host",
                                                  "127.0.0.1", "--port", port};
  const RunResult start = sandbox.run(start_command, env);
  ASSERT_EQ(start.status, 0) << start.out;

  const RunResult token = sandbox.run({"server", "token"}, env);
  EXPECT_THAT(token.out, HasSubstr("Dashboard sign-in: http://127.0.0.1:" + port + "/login#t="));

  const RunResult again = sandbox.run(start_command, env);
  EXPECT_THAT(again.out, StartsWith("Server already running (PID: ")) << again.out;
  EXPECT_THAT(again.out, HasSubstr("URL: http://127.0.0.1:" + port + "\n"));
  const RunResult stop = sandbox.run({"server", "stop", "--port", port}, env);
  EXPECT_EQ(stop.status, 0) << stop.out;
  EXPECT_THAT(stop.out, HasSubstr("Server stopped (PID: "));
}

TEST(ServerLifecycle, FailedStartAndRefusedStopEndWithStatusOne) {
  const CliSandbox sandbox;
  // The port is taken by another program: the start is refused.
  LoopbackServer<httplib::Server> other;
  other.start();
  const std::string port = std::to_string(other.port());
  const RunResult start = sandbox.run({"server", "start", "-d"}, {{"ANPR_PORT", port}});
  EXPECT_EQ(start.status, 1) << start.out;
  EXPECT_THAT(start.out, HasSubstr("Error: "));

  const RunResult refused = sandbox.run({"server", "stop", "--pid", "-1"});
  EXPECT_EQ(refused.status, 1) << refused.out;
}

}  // namespace
}  // namespace tavrin::testing
