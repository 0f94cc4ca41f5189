// The guard in front of a real HTTP server on loopback: refusals as they go over the wire,
// the query string, and a refused request whose body is never read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "server/guard/access_rules.hpp"
#include "server/guard_fixture_app.hpp"
#include "support/loopback.hpp"

namespace tavrin::testing {
namespace {

constexpr const char* kToken = "T";

// The guard fixture on a loopback server with a free port.
class GuardedServer {
 public:
  GuardedServer(const std::string& bind_host, const std::string& token)
      : fixture_(GuardFixtureOptions{bind_host, token, {}}) {
    fixture_.install(http_.server());
    http_.start();
  }
  [[nodiscard]] int port() const { return http_.port(); }
  [[nodiscard]] httplib::Client client() const { return httplib::Client("127.0.0.1", port()); }

 private:
  GuardFixtureApp fixture_;
  LoopbackServer<httplib::Server> http_;  // stops before the fixture goes
};

// One client connection on loopback that sends raw bytes.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send_all(const std::string& bytes) const {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }

  // Reads until the received text ends with `tail`, the server closes, or it stays silent.
  [[nodiscard]] std::string receive_until(const std::string& tail = {}) const {
    std::string answer;
    char buffer[4096];
    while (tail.empty() || !answer.ends_with(tail)) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
  }

 private:
  int fd_;
};

std::size_t count_answers(const std::string& text) {
  const std::regex status_line("HTTP/1\\.1 [0-9]{3} ");
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), status_line), {}));
}

TEST(AccessGuardHttp, RefusalsOverTheWire) {
  const GuardedServer network("0.0.0.0", kToken);
  auto client = network.client();
  const auto refused = client.Get("/api/history");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body,
            R"({"detail": "API token required. Run on the server: tv-anpr server token"})");
  EXPECT_EQ(refused->body.size(), 73u);
  EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(refused->get_header_value("Content-Length"), "73");
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));

  const auto admitted = client.Get("/api/history", {{"Authorization", "bEaReR   T  "}});
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  EXPECT_EQ(admitted->body, R"({"method": "GET", "path": "/api/history", "signed_in": true})");

  // The query string is not part of the path the guard compares.
  const auto health = client.Get("/api/health?detailed=true");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"method": "GET", "path": "/api/health", "signed_in": false})");
  const auto slash = client.Get("/api/health/?detailed=true");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 401);

  const GuardedServer loopback("127.0.0.1", kToken);
  const auto foreign = loopback.client().Get("/", {{"Host", "example.test"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, R"({"detail": "Host not allowed"})");
}

TEST(AccessGuardHttp, RefusedBodyIsNeverTakenForTheNextRequest) {
  const GuardedServer network("0.0.0.0", kToken);
  // The body of a refused POST holds a request of its own, and another request follows on
  // the same connection. The server must close after the refusal instead of reading on.
  const std::string hidden = "GET /api/history HTTP/1.1\r\nHost: x\r\nX-TV-ANPR-Token: T\r\n\r\n";
  const std::string refused_post =
      "POST /api/history HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) +
      "\r\n\r\n" + hidden;
  const std::string next = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
  RawConnection smuggler(network.port());
  smuggler.send_all(refused_post + next);
  const std::string answer = smuggler.receive_until();
  EXPECT_EQ(count_answers(answer), 1u) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 401 "), std::string::npos) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with(R"(server token"})")) << answer;

  // A refusal without a body keeps the connection for the next request.
  RawConnection client(network.port());
  client.send_all("GET /api/history HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(client.receive_until(R"(server token"})").find("HTTP/1.1 401 "), std::string::npos);
  client.send_all("GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(client.receive_until().find("HTTP/1.1 200 "), std::string::npos);
}

}  // namespace
}  // namespace tavrin::testing
