// The client subcommands and the status report against the real tavrin-anpr-server on
// 127.0.0.1: what they print from its replies, and a region change that the server takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/cli_runner.hpp"
#include "cli/server_status_report.hpp"
#include "support/server_process.hpp"

namespace tavrin::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Starts one server process for the whole suite and questions it in two ways: through tv-anpr
// child processes given its port, and by calling print_server_report in this process with its URL
// and a string stream. The server keeps its state between tests, and the first test changes its
// region, so figures that depend on earlier requests are matched by pattern and fixed replies by
// exact text. port() and url() need the server that SetUpTestSuite created.
class RealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    // server_ is already set when this wait fails, so TearDownTestSuite can still stop a server
    // that never became ready.
    ASSERT_TRUE(server_->wait_ready()) << server_->out() << server_->err();
  }
  static void TearDownTestSuite() {
    // The pointer is null if creating the server threw.
    if (server_) server_->stop();
    server_.reset();
  }
  static std::string port() { return std::to_string(server_->port()); }

  // Static because GoogleTest makes a new fixture object for each test, while the server has to
  // outlive them all.
  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<ServerProcess> RealServer::server_;

TEST_F(RealServer, HealthMmcAndRegionPrintTheServersReplies) {
  const CliSandbox sandbox;
  const RunResult health = sandbox.run({"server", "health", "--port", port()});
  EXPECT_EQ(health.status, 0);
  // The ^ and $ tie the pattern to the entire output, so an added, missing or reordered line
  // fails. Region, counters, uptime and memory vary from run to run and are matched by shape only.
  EXPECT_THAT(health.out, ContainsRegex("^Status:    ok\n"
                                        "Version:   4\\.0\\.0\n"
                                        "SDK:       4\\.0\\.0\n"
                                        "Detector:  v17\n"
                                        "OCR:       v17\n"
                                        "Region:    [a-z]+\n"
                                        "Threads:   4\n"
                                        "Requests:  [0-9]+\n"
                                        "Errors:    [0-9]+\n"
                                        "Uptime:    [0-9]+s\n"
                                        "Healthy:   Yes\n"
                                        "Memory:    [0-9]+ MB\n"
                                        "MMC:       Unavailable\n$"));

  const RunResult mmc = sandbox.run({"server", "mmc", "--port", port()});
  EXPECT_EQ(mmc.out, "MMC:       Unavailable\n"
                     "Usage:     0/0 today (0 remaining)\n"
                     "Note:      MMC requires internet. Restart server when online.\n");

  // The country code "kr" is accepted and reported back as the region "korea". The region before
  // it is left open.
  const RunResult change = sandbox.run({"server", "region", "kr", "--port", port()});
  EXPECT_EQ(change.status, 0);
  EXPECT_THAT(change.out, ContainsRegex("^Region changed: [a-z]+ \u2192 korea\n$"));
  // A second client process asks again, which shows that the server kept the change and did not
  // merely echo it.
  const RunResult show = sandbox.run({"server", "region", "--port", port()});
  EXPECT_EQ(show.out,
            "Region:    korea\n"
            "Available: univ, euplus, eu, exussr, asia, africa, oceania, na, korea, china, "
            "japan, + 80 country codes\n");
}

TEST_F(RealServer, StatusReportShowsTheFiguresAndAVersionMismatch) {
  std::ostringstream same;
  cli::print_server_report(server_->url(""), "4.0.0", same);
  // Uptime may end in s or m here, whereas the health command above is expected to print seconds.
  EXPECT_THAT(same.str(), ContainsRegex("^  Version:  4\\.0\\.0\n"
                                        "  Detector: v17 \\(4\\.0\\.0\\)\n"
                                        "  OCR:      v17\n"
                                        "  Region:   [a-z]+\n"
                                        "  Threads:  4\n"
                                        "  Requests: [0-9]+\n"
                                        "  Errors:   [0-9]+\n"
                                        "  Uptime:   [0-9]+[sm]\n"
                                        "  Health:   OK\n"
                                        "  Memory:   [0-9]+ MB\n"
                                        "  MMC:      Unavailable\n$"));
  // The server reports 4.0.0, so an installed 4.1.0 adds the warning after the usual figures.
  std::ostringstream older;
  cli::print_server_report(server_->url(""), "4.1.0", older);
  EXPECT_THAT(older.str(), HasSubstr("  MMC:      Unavailable\n"
                                     "\n  WARNING: Version mismatch!\n"
                                     "    Running server:    4.0.0\n"
                                     "    Installed package: 4.1.0\n"
                                     "    Run: tv-anpr server upgrade\n"));
  // "unknown" also differs from 4.0.0, but it is no version to compare with, so the figures appear
  // without a warning.
  std::ostringstream unknown;
  cli::print_server_report(server_->url(""), "unknown", unknown);
  EXPECT_THAT(unknown.str(), HasSubstr("  MMC:      Unavailable\n"));
  EXPECT_THAT(unknown.str(), ::testing::Not(HasSubstr("WARNING")));

  // With no server listening on the port, the report writes nothing at all, not even an error
  // line, and the call returns normally.
  std::ostringstream nobody;
  cli::print_server_report("http://127.0.0.1:" + std::to_string(closed_loopback_port()), "4.0.0",
                           nobody);
  EXPECT_EQ(nobody.str(), "");
}

}  // namespace
}  // namespace tavrin::testing
