/*
 * Checks how the output of ss, netstat and lsof becomes a list of listeners. Literal lines go
 * straight to the parsers first; then fake tools on PATH show the order in which the programs are
 * tried and when one is passed over. The last test asks the machine's own tools about a real
 * listening process.
 */
#include "daemon/port_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon_fixture.hpp"

namespace tavrin::daemon {

// googletest finds this by argument-dependent lookup, so it has to be in Listener's namespace and
// outside the unnamed one below. Failed comparisons then print readable listeners.
void PrintTo(const Listener& l, std::ostream* out) {
  *out << "(" << l.address << ", " << l.port << ", " << l.pid << ")";
}

namespace {

// One parser takes both formats. The port follows the last colon, so ":::8002" gives the address
// "::" and port 8002; square brackets and an interface suffix such as "%lo" are dropped from the
// address.
TEST(PortListing, ReadsSsAndNetstatLines) {
  const struct {
    const char* line;
    std::vector<Listener> listeners;
  } cases[] = {
      // ss: two processes share the socket, the first one wins
      {"LISTEN 0 4096 127.0.0.1:8000 0.0.0.0:* "
       "users:((\"tavrin-anpr-ser\",pid=1234,fd=3),(\"child\",pid=99,fd=3))",
       {{"127.0.0.1", 8000, 1234}}},
      {"LISTEN 0 511 [::1]:8001 [::]:* users:((\"x\",pid=7,fd=4))", {{"::1", 8001, 7}}},
      {"LISTEN 0 511 127.0.0.1%lo:53 0.0.0.0:* users:((\"x\",pid=8,fd=4))", {{"127.0.0.1", 53, 8}}},
      // another user's socket: ss names no process, the last field is the peer address
      {"LISTEN 0 128 0.0.0.0:22 0.0.0.0:*", {}},
      // netstat
      {"tcp 0 0 0.0.0.0:8000 0.0.0.0:* LISTEN 1234/prog", {{"0.0.0.0", 8000, 1234}}},
      {"tcp6 0 0 :::8002 :::* LISTEN 55/prog", {{"::", 8002, 55}}},
      {"tcp 0 0 0.0.0.0:8000 0.0.0.0:* LISTEN -", {}},
      {"tcp 0 0 0.0.0.0:8000 0.0.0.0:* LISTEN 0/prog", {}},
      // not listening, or no port
      {"ESTAB 0 0 127.0.0.1:8000 127.0.0.1:5000 users:((\"x\",pid=9,fd=3))", {}},
      {"State Recv-Q Send-Q Local Address:Port Peer Address:Port Process", {}},
      {"LISTEN 0 4096 127.0.0.1:http 0.0.0.0:* users:((\"x\",pid=9,fd=3))", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ss_listing(c.line), c.listeners) << c.line;
}

// The header, the line without an address and the one whose PID is "x" are skipped without ending
// the parse: PID 88 comes after them and is still found.
TEST(PortListing, ReadsLsofLines) {
  const std::string output =
      "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
      "prog 1234 user 5u IPv6 0x1 0t0 TCP *:8000 (LISTEN)\n"
      "prog 77 user 5u IPv4 0x1 0t0 TCP 127.0.0.1:8001 (LISTEN)\n"
      "short 55 user 5u IPv4 0x1 0t0 TCP\n"
      "bad x user 5u IPv4 0x1 0t0 TCP *:8003 (LISTEN)\n"
      "prog 88 user 5u IPv6 0x1 0t0 TCP [::1]:8004 (LISTEN)\n";
  EXPECT_EQ(parse_lsof_listing(output),
            (std::vector<Listener>{{"*", 8000, 1234}, {"127.0.0.1", 8001, 77}, {"::1", 8004, 88}}));
}

// Fake listing tools on PATH: each either fails (exit 1), is missing, or prints its text.
class ListingTools : public ::testing::Test {
 protected:
  // Writing a tool again under the same name replaces it, so a test can change its behaviour
  // midway.
  void tool(const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  // cat needs its full path because PATH holds only the fake tools. The quoted END keeps the shell
  // from expanding anything in the text.
  static std::string prints(const std::string& text) { return "/bin/cat <<'END'\n" + text + "\nEND"; }

  testing::TempDir dir_{"tavrin-tools"};
  // Has to stay below dir_: members are built in order of declaration, and this one reads the
  // folder's path. The machine's real tools are not found while it is set.
  testing::ScopedEnv path_{"PATH", dir_.path().c_str()};
};

// Port 8000 is listed twice with different PIDs, so the result shows which line was kept.
constexpr const char* kNetstatOutput =
    "Proto Recv-Q Send-Q Local Address Foreign Address State PID/Program name\n"
    "tcp 0 0 127.0.0.1:8000 0.0.0.0:* LISTEN 4000/tavrin-anpr-server\n"
    "tcp6 0 0 :::8000 :::* LISTEN 4001/tavrin-anpr-server\n"
    "tcp 0 0 127.0.0.1:9000 0.0.0.0:* LISTEN 4002/other";
constexpr const char* kLsofOutput =
    "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
    "prog 1234 user 5u IPv6 0x1 0t0 TCP *:8000 (LISTEN)";

TEST_F(ListingTools, FailingSsFallsBackToNetstatThenLsof) {
  tool("ss", "exit 1");
  tool("netstat", prints(kNetstatOutput));
  // one entry per port, the first line's PID
  EXPECT_EQ(list_listening_ports(),
            (std::vector<Listener>{{"127.0.0.1", 8000, 4000}, {"127.0.0.1", 9000, 4002}}));
  EXPECT_EQ(listener_on_port(9000)->pid, 4002);
  // 900 is the beginning of 9000; the port has to match as a whole number.
  EXPECT_EQ(listener_on_port(900), std::nullopt);
  EXPECT_EQ(listener_of_pid(4002)->port, 9000);

  // echo is built into the shell and so works with this PATH.
  tool("ss", "echo '   '");  // white space only counts as failing
  tool("netstat", "exit 1");
  tool("lsof", prints(kLsofOutput));
  EXPECT_EQ(list_listening_ports(), (std::vector<Listener>{{"*", 8000, 1234}}));
}

TEST_F(ListingTools, MissingToolsArePassedOver) {
  // Without any tool the result is an empty list, not an error.
  EXPECT_TRUE(list_listening_ports().empty());
  tool("lsof", prints(kLsofOutput));
  EXPECT_EQ(list_listening_ports(), (std::vector<Listener>{{"*", 8000, 1234}}));
}

TEST(PortListing, FindsARealListener) {
  // PATH is untouched here, so the test needs one of the listing tools on the machine.
  testing::ForeignListener http = testing::ForeignListener::http_server(testing::closed_loopback_port());
  const auto listener = listener_on_port(http.port());
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->pid, http.pid());
  EXPECT_EQ(listener->address, "127.0.0.1");
}

}  // namespace
}  // namespace tavrin::daemon
