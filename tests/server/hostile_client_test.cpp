// The server against hostile clients: the request-head bounds and the JSON nesting bound on
// their own, then the real tavrin-anpr-server program over loopback, attacked one way per
// row while a normal client keeps being served and the process's memory stays bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.hpp"
#include "core/unique_fd.hpp"
#include "server/http/request_head.hpp"
#include "support/curl.hpp"
#include "support/server_process.hpp"

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using http::HeadCheck;

// ---- the bounds on their own ----

std::string fields(std::size_t count) {
  // Gives header lines without the blank line that ends a head: fields(2) is "X-F0: v" and "X-F1:
  // v", each with its line end. The caller adds the last CRLF, or leaves it out for a head that is
  // still coming.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "X-F" + std::to_string(i) + ": v\r\n";
  return text;
}

TEST(RequestHead, BoundsAndRefusals) {
  const http::HeadLimits limits;
  struct Case {
    const char* name;
    std::string bytes;
    HeadCheck::State state;
    int status;
  };
  // Lacks the closing blank line, so by itself it is a head still coming, and the cases can append
  // more fields to it.
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
  // Status 0 goes with the heads that are not refused. Strings holding a NUL are built with an
  // explicit length, because the plain constructor would stop at the NUL: "X: a", NUL, "b" and two
  // CRLFs make 10 bytes. That number must be kept in step with the text. The unfinished heads that
  // are refused show that a bound takes effect before the end has arrived.
  const std::vector<Case> cases = {
      {"whole head", get + "\r\n", HeadCheck::State::kComplete, 0},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: h\n\n", HeadCheck::State::kComplete, 0},
      {"head still coming", get, HeadCheck::State::kIncomplete, 0},
      {"100 fields", "GET / HTTP/1.1\r\n" + fields(100) + "\r\n", HeadCheck::State::kComplete, 0},
      {"101 fields", "GET / HTTP/1.1\r\n" + fields(101) + "\r\n", HeadCheck::State::kRefused, 431},
      {"endless fields, no end yet", "GET / HTTP/1.1\r\n" + fields(2000),
       HeadCheck::State::kRefused, 431},
      {"one endless field", get + "X: " + std::string(20000, 'a'), HeadCheck::State::kRefused, 431},
      {"request line of 9 KiB, unfinished", "GET /" + std::string(9000, 'a'),
       HeadCheck::State::kRefused, 414},
      {"request line of 9 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
       HeadCheck::State::kRefused, 414},
      {"NUL in a value", get + std::string("X: a\0b\r\n\r\n", 10), HeadCheck::State::kRefused, 400},
      {"NUL in a name", get + std::string("X\0Y: a\r\n\r\n", 10), HeadCheck::State::kRefused, 400},
      {"NUL before the end", get + std::string("X: a\0", 5), HeadCheck::State::kRefused, 400},
      {"two equal Content-Length", get + "Content-Length: 1\r\ncontent-length: 1\r\n\r\n",
       HeadCheck::State::kRefused, 400},
      {"Content-Length and chunked",
       get + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadCheck::State::kRefused,
       400},
  };
  for (const auto& c : cases) {
    const HeadCheck check = http::check_request_head(c.bytes, limits);
    EXPECT_EQ(check.state, c.state) << c.name;
    EXPECT_EQ(check.status, c.status) << c.name;
  }
}

TEST(RequestHead, HandsOnTheHeadAloneAndDropsARangeOfSeveralRanges) {
  const http::HeadLimits limits;
  const std::string head = "GET /a HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
  const HeadCheck one = http::check_request_head(head + "BODY", limits);
  // Only the head is consumed; the four bytes of BODY are left for whoever reads the body.
  EXPECT_EQ(one.consumed, head.size());
  EXPECT_EQ(one.head, head);

  // Several ranges can come in one field or in repeated fields. In both forms the field is removed
  // altogether rather than cut down to its first range, and the request is otherwise unchanged.
  for (const std::string ranges :
       {"Range: bytes=0-,0-,0-\r\n", "Range: bytes=0-1\r\nRange: bytes=2-3\r\n"}) {
    const HeadCheck many =
        http::check_request_head("GET /a HTTP/1.1\r\n" + ranges + "Host: h\r\n\r\n", limits);
    EXPECT_EQ(many.head, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n") << ranges;
  }
}

TEST(JsonNesting, SixtyFourLevelsPassAndBracketsInTextDoNotCount) {
  EXPECT_NO_THROW(check_json_nesting(std::string(64, '[') + std::string(64, ']')));
  // One level more than the last allowed depth of 64, with balanced brackets, so the depth alone
  // is the reason to throw.
  EXPECT_THROW(check_json_nesting(std::string(65, '[') + std::string(65, ']')), JsonTooDeep);
  // The brackets are never closed: the bound applies on the way down and does not depend on
  // finding the end.
  EXPECT_THROW(check_json_nesting(R"({"a":)" + std::string(100000, '[')), JsonTooDeep);
  EXPECT_NO_THROW(check_json_nesting(R"({"a": ")" + std::string(1000, '[') + R"("})"));
  // An escaped quote does not end the text.
  EXPECT_NO_THROW(check_json_nesting(R"({"a": "\"[[[[[[[[[[" })" + std::string(60, '[')));
  // The parser applies the bound itself, so its callers need not check the text beforehand.
  EXPECT_THROW(parse_json_text(std::string(1000, '[') + std::string(1000, ']')), JsonTooDeep);
}

// ---- the real program ----

UniqueFd connect_to(int port) {
  // Close-on-exec keeps the curl processes that the tests start from inheriting the socket, which
  // would hold the connection open after it is closed here.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // An empty descriptor tells the caller that the connection failed; the socket is closed when
    // fd goes out of scope.
    return UniqueFd();
  }
  return fd;
}

// A status of 0 means that no HTTP/1.1 status line was read, for example because the connection
// failed or closed without an answer.
struct RawReply {
  int status = 0;
  std::string text;
};

// Sends `request` (as much of it as the server takes) while reading the reply, until the
// server closes or `limit` passes.
RawReply exchange(int port, const std::string& request,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  RawReply reply;
  UniqueFd fd = connect_to(port);
  if (!fd) return reply;
  std::size_t sent = 0;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Writability is asked for only while bytes are left. An idle socket is nearly always
    // writable, so asking for it longer would make poll return at once and the loop spin.
    pollfd entry{fd.get(), static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    // Waits of at most 100 ms bring the loop back to the deadline even when the server stays
    // silent.
    if (::poll(&entry, 1, 100) <= 0) continue;
    // Reading comes before sending, because the server may refuse a request of many megabytes
    // while most of it is unsent; its answer must be taken before the connection is gone.
    if (entry.revents & POLLIN) {
      char chunk[65536];
      const ssize_t got = ::recv(fd.get(), chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      reply.text.append(chunk, static_cast<std::size_t>(got));
      // Stops after 64 MiB, so that an endless answer cannot fill the test's own memory.
      if (reply.text.size() > (64u << 20)) break;
    } else if (entry.revents & POLLOUT) {
      // At most 1 MiB goes out per turn and without blocking, so the loop gets back to reading.
      // MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE would end the test
      // program.
      const ssize_t n = ::send(fd.get(), request.data() + sent,
                               std::min<std::size_t>(request.size() - sent, 1 << 20),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        sent = request.size();  // the server stopped reading: only its answer is left
      } else {
        sent += static_cast<std::size_t>(n);
      }
    } else {
      // Neither readable nor writable leaves only an error or a hang-up.
      break;
    }
  }
  // "HTTP/1.1 " has nine characters, so the three after it are the code: "HTTP/1.1 431 ..." gives
  // 431.
  if (reply.text.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(reply.text.substr(9, 3));
  return reply;
}

// Reads the resident size from /proc. For "VmRSS:   51200 kB" stoul skips the blanks, stops at the
// unit and gives 51200. A process that is gone gives 0, which would pass as small memory, so the
// callers also check that the server answers.
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

class HostileClients : public ::testing::Test {
 protected:
  // The tests of this suite share one server process. Memory that one test leaves behind therefore
  // counts against the same baseline in the next.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ASSERT_TRUE(server_->wait_ready()) << server_->out() << server_->err();
    // Warm the process up once, so that the memory bound compares like with like.
    run_curl({server_->url("/api/health")});
    baseline_kib_ = resident_kib(server_->pid());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A normal client, answered within a second: the time curl itself measures from its
  // connect to the end of the answer, not the start of the curl process on a busy machine.
  static void expect_served() {
    const CurlResult health =
        run_curl({"-m", "5", "-w", "%{http_code} %{time_total}", server_->url("/api/health")});
    EXPECT_EQ(health.status, 200);
    // The output has the form "200 0.012": the code, a space, then the seconds.
    const std::size_t space = health.codes.find(' ');
    ASSERT_NE(space, std::string::npos) << health.codes;
    EXPECT_LT(std::stod(health.codes.substr(space + 1)), 1.0) << "seconds for the answer";
  }
  static void expect_memory_bounded() {
    const std::size_t now = resident_kib(server_->pid());
    // Allows 256 MiB over the warmed-up size. A decoded picture of 13000 x 13000 at three bytes a
    // pixel would need about 507 million bytes, so decoding it before the refusal would break the
    // bound.
    EXPECT_LT(now, baseline_kib_ + 256 * 1024) << "resident KiB before " << baseline_kib_;
  }

  static ServerProcess* server_;
  static std::size_t baseline_kib_;
};

ServerProcess* HostileClients::server_ = nullptr;
std::size_t HostileClients::baseline_kib_ = 0;

// Asks the server to close after its answer. exchange() reads until the close, so a connection
// kept open would hold it up to its time limit.
std::string send_body(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& extra = "Content-Type: application/json\r\n") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The start of a PNG file that declares a picture of width x height.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // Eight bytes of signature, four of length and four of chunk name make 16. The explicit count
  // keeps the NUL bytes, which would otherwise end the string.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    // PNG numbers start with the highest byte: 13000 is 0x32C8 and is written as 00 00 32 C8.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(side >> shift));
  }
  bytes += std::string("\x08\x02\0\0\0\0\0\0\0", 9);
  return bytes + std::string(4096, '\0');
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(HostileClients, EachAttackIsRefusedWhileOthersAreServed) {
  const std::string mcp_head =
      "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  // The blank line that ends a head is never added, so the server must refuse while the lines are
  // still coming in rather than wait for the end.
  std::string flood = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (flood.size() < (32u << 20)) flood += "X-Flood: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* detail;  // in the answer, when not null
  };
  // The nested bodies go to routes that read their JSON in different ways, and each must meet the
  // same bound. The MCP case needs its own Accept header, and the sign-in case its extra header.
  // In the NUL case the count of 53 is 26 bytes of request line, 17 of Host line and 10 for the
  // last field with the closing blank line.
  const std::vector<Case> cases = {
      {"nested sign-in token",
       send_body("POST", "/api/login", R"({"token": )" + nested(100000) + "}",
                 "Content-Type: application/json\r\nX-Tv-Anpr: 1\r\n"),
       400, "JSON nested too deeply"},
      {"nested declared body",
       send_body("POST", "/api/watchlist", R"({"plate": )" + nested(100000) + "}"), 400,
       "JSON nested too deeply"},
      {"nested region", send_body("PUT", "/api/region", R"({"region": )" + nested(100000) + "}"),
       400, "JSON nested too deeply"},
      {"nested MCP message", send_body("POST", "/mcp", nested(100000), mcp_head), 400,
       "JSON nested too deeply"},
      {"JSON that is no UTF-8, declared body",
       send_body("POST", "/api/watchlist", "{\"plate\": \"\xff\xfe\"}"), 422, "JSON decode error"},
      {"JSON that is no UTF-8, read by the route",
       send_body("PUT", "/api/region", "{\"region\": \"\xff\xfe\"}"), 400, "Invalid JSON body"},
      {"watchlist label of 10 MiB",
       send_body("POST", "/api/watchlist",
                 R"({"plate": "AB123", "label": ")" + std::string(10u << 20, 'x') + "\"}"),
       400, "Field 'label' is too long: at most 200 characters"},
      {"watchlist plate of 33 characters",
       send_body("POST", "/api/watchlist", R"({"plate": ")" + std::string(33, 'A') + "\"}"), 400,
       "Field 'plate' is too long"},
      {"picture of 13000 x 13000 declared",
       send_body("POST", "/api/anpr/binary", png_header(13000, 13000),
                 "Content-Type: application/octet-stream\r\n"),
       413, "Image too large: 13000x13000 pixels"},
      {"32 MiB of header lines", flood, 431, "Request Header Fields Too Large"},
      {"request line of 9 KiB",
       "GET /api/health?" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414,
       nullptr},
      {"NUL in a header",
       std::string("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\0b\r\n\r\n", 53), 400,
       nullptr},
      {"two Content-Length",
       "PUT /api/region HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
       "Content-Length: 2\r\n\r\n{}",
       400, nullptr},
  };
  for (const auto& c : cases) {
    const RawReply reply = exchange(server_->port(), c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.text.substr(0, 600);
    if (c.detail != nullptr) {
      EXPECT_NE(reply.text.find(c.detail), std::string::npos) << c.name << "\n" << reply.text;
    }
    // Answers given before routing, such as 431 and 414, must carry the common security header
    // too.
    EXPECT_NE(reply.text.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.name;
    // Checked after each attack and not once at the end, so a server left stuck or swollen is
    // reported right after the case that caused it.
    expect_served();
    expect_memory_bounded();
  }
}

TEST_F(HostileClients, ARangeOfManyRangesGetsTheWholeAnswerOnce) {
  std::string ranges = "bytes=0-";
  // The value is 8 + 2000 x 3 = 6008 characters long, which the head bounds still let through, so
  // the request reaches the handling of ranges. Answered literally, it would repeat the whole body
  // 2001 times.
  for (int i = 0; i < 2000; ++i) ranges += ",0-";
  const RawReply reply = exchange(
      server_->port(),
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: " + ranges +
          "\r\n\r\n");
  EXPECT_EQ(reply.status, 200) << reply.text.substr(0, 400);
  EXPECT_EQ(reply.text.find("multipart/byteranges"), std::string::npos);
  // One health answer with its headers fits well within 8 KiB; thousands of copies would not.
  EXPECT_LT(reply.text.size(), 8192u);
  expect_memory_bounded();
}

TEST_F(HostileClients, SlowHeadsHoldNoThreadAndAreCutAfterTenSeconds) {
  // More slow connections than the server has connection threads, each sending its head a
  // line at a time.
  constexpr int kSlow = 256;
  // The descriptors are kept here so that the connections stay open from the test's side, and they
  // are closed when the test ends.
  std::vector<UniqueFd> slow;
  for (int i = 0; i < kSlow; ++i) {
    UniqueFd fd = connect_to(server_->port());
    ASSERT_TRUE(fd);
    const std::string start = "GET /api/health HTTP/1.1\r\n";
    ASSERT_EQ(::send(fd.get(), start.data(), start.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(start.size()));
    slow.push_back(std::move(fd));
  }
  const auto begun = Clock::now();
  int line = 0;
  while (Clock::now() - begun < std::chrono::seconds(8)) {
    // A new line about every half second keeps the connections active. A limit on silence alone
    // would never end them; a limit on the time for the whole head does.
    const std::string more = "X-Slow-" + std::to_string(line++) + ": 1\r\n";
    // The result is ignored, since a connection may already have been ended or have a full buffer.
    for (auto& fd : slow) ::send(fd.get(), more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    expect_served();
    // The counter was raised when the line was built, so this holds in the first round only and
    // the slow recognition runs just once.
    if (line == 1) {
      // A recognition is served as well.
      const CurlResult recognised = run_curl(
          {"-m", "20", "-F", "image=@" + std::string(TAVRIN_SOURCE_DIR) + "/samples/scene-01.jpg",
           server_->url("/api/anpr")});
      EXPECT_EQ(recognised.status, 200);
      EXPECT_NE(recognised.body.find("RH983QD"), std::string::npos) << recognised.body;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // By 12 s every slow connection has been ended by the server.
  int cut = 0;
  for (auto& fd : slow) {
    pollfd entry{fd.get(), POLLIN, 0};
    // The connections share one deadline, so checking 256 of them takes no longer than checking
    // one. A time already past is raised to 0, because poll waits without limit on a negative
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        begun + std::chrono::seconds(12) - Clock::now());
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) > 0) {
      char byte = 0;
      // A result of 0 is a normal close and a negative one a reset; both count as cut. A
      // connection that delivers a byte is not counted.
      if (::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0) ++cut;
    }
  }
  EXPECT_EQ(cut, kSlow);
  // After the slow connections have been cut the server must still answer at its normal speed.
  expect_served();
  expect_memory_bounded();
}

}  // namespace
}  // namespace tavrin::testing
