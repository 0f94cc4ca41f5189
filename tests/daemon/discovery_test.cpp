/*
 * Checks how servers are probed, found and listed, from the URL and uptime text up to a scan of
 * running processes. The scan test runs two servers and a foreign HTTP listener, waits until both
 * servers are ready, and rewrites the PID file between scans to see which server is marked as
 * current. The temporary home sets the environment, so it has to exist before the servers start.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "daemon/health_probe.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/server_lifecycle.hpp"
#include "daemon_fixture.hpp"
#include "support/server_process.hpp"

namespace tavrin::daemon {
namespace {

TEST(HealthProbe, BracketsIpv6AndReachesWildcardsThroughLoopback) {
  EXPECT_EQ(server_url("::1", 8000), "http://[::1]:8000");
  EXPECT_EQ(server_url("127.0.0.1", 8000), "http://127.0.0.1:8000");
  EXPECT_EQ(server_url("localhost", 80), "http://localhost:80");
  // A wildcard is an address to bind, not one to connect to, so it is swapped for the loopback
  // address of its family; specific addresses stay as they are.
  const std::pair<const char*, const char*> addresses[] = {
      {"0.0.0.0", "127.0.0.1"}, {"*", "127.0.0.1"}, {"", "127.0.0.1"}, {"::", "::1"},
      {"127.0.0.2", "127.0.0.2"}, {"::1", "::1"}};
  for (const auto& [bound, probed] : addresses) EXPECT_EQ(probe_address(bound), probed) << bound;
}

TEST(Uptime, RoundsAndSplitsIntoUnits) {
  // Halves go to the even number: 90 / 60 = 1.5 and 150 / 60 = 2.5 both give 2m. The unit is
  // chosen before rounding, hence 60s and 60m. From an hour up the rest is cut off: 86399 gives
  // 23h 59m.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0s"},       {59.4, "59s"},      {59.5, "60s"},     {60, "1m"},
               {90, "2m"},      {150, "2m"},        {3599, "60m"},     {3600, "1h"},
               {3660, "1h 1m"}, {86399, "23h 59m"}, {86400, "1d"},     {90000, "1d 1h"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_uptime(c.seconds), c.text) << c.seconds;
}

TEST(ServerTable, PrintsFixedWidthColumnsAndTheSummary) {
  std::ostringstream out;
  // A version wider than its column is printed whole and pushes the rest of its row to the right.
  print_server_table({{.pid = 1234, .port = 8000, .version = "4.0.0", .uptime_str = "2m"},
                      {.pid = 99, .port = 8001, .version = "4.0.0-long-build", .uptime_str = "1h 1m",
                       .ours = true}},
                     out);
  EXPECT_EQ(out.str(),
            "\n"
            "  #   PID      Port    Version    Uptime    \n"
            "  1   1234     8000    4.0.0      2m         \n"
            "  2   99       8001    4.0.0-long-build 1h 1m      * (current)\n"
            "\n"
            "2 ANPR server(s) running. * = matches current config.\n");

  std::ostringstream empty;
  print_server_table({}, empty);
  EXPECT_EQ(empty.str(), "\n  #   PID      Port    Version    Uptime    \n\n0 ANPR server(s) running.\n");
}

// Returns null when no server has the port. The pointer leads into the given vector, so it is good
// only until that vector is changed or goes.
const RunningServer* on_port(const std::vector<RunningServer>& servers, int port) {
  for (const RunningServer& server : servers) {
    if (server.port == port) return &server;
  }
  return nullptr;
}

TEST(FindAllServers, ListsOnlyServersAndMarksTheCurrentOne) {
  const testing::LifecycleHome home;
  testing::ServerProcess configured({}, {}, home.port());
  testing::ServerProcess other;
  testing::ForeignListener foreign = testing::ForeignListener::http_server(testing::closed_loopback_port());
  // Ready, not just accepting: a server answers its health probe once its models are loaded,
  // which a sanitizer build takes longer than the probe's time-out to do.
  ASSERT_TRUE(configured.wait_ready());
  ASSERT_TRUE(other.wait_ready());

  std::vector<RunningServer> servers = find_all_servers();
  // Looked up by port and not by the length of the list, since servers of tests running in
  // parallel may be listed too.
  ASSERT_NE(on_port(servers, configured.port()), nullptr);
  ASSERT_NE(on_port(servers, other.port()), nullptr);
  // This port is open and speaks HTTP, which must not be enough to be listed as a server.
  EXPECT_EQ(on_port(servers, foreign.port()), nullptr);
  const RunningServer& first = *on_port(servers, configured.port());
  EXPECT_EQ(first.address, "127.0.0.1");
  EXPECT_NE(first.version, "?");
  EXPECT_EQ(first.uptime_str, fmt_uptime(first.uptime));
  // Without a PID file the configured port decides.
  EXPECT_TRUE(first.ours);
  EXPECT_FALSE(on_port(servers, other.port())->ours);

  // With one, its PID alone decides.
  write_pid_file(on_port(servers, other.port())->pid);
  // The new list replaces the old one, so earlier pointers and references into it, such as first,
  // must not be used from here on.
  servers = find_all_servers();
  EXPECT_FALSE(on_port(servers, configured.port())->ours);
  EXPECT_TRUE(on_port(servers, other.port())->ours);

  write_pid_file(getpid());  // listens nowhere
  // The PID belongs to a live process that is no server: nothing is marked, and the configured
  // port does not step in.
  for (const RunningServer& server : find_all_servers()) EXPECT_FALSE(server.ours) << server.port;
}

}  // namespace
}  // namespace tavrin::daemon
