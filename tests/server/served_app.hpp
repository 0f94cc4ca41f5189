// Test helpers for the server's routes in-process: the application of create_app served on
// 127.0.0.1 and a free port (no start-up steps: the test puts into the state what it needs),
// and a raw HTTP client for streamed answers.
//
//   ServedApp app(config);                         // a temporary home is the test's business
//   CurlResult r = run_curl({app.url("/api/logs")});
//   RawClient stream(app.port(), "GET /api/events");
//   ASSERT_TRUE(stream.read_until("event: connected"));
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_factory.hpp"
#include "server/http/http_server.hpp"

namespace tavrin::testing {

class ServedApp {
 public:
  explicit ServedApp(const ServerConfig& config)
      : app_(server::create_app(config)), server_(app_->handler(), app_->gate()) {
    port_ = server_.bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_.listen(); });
  }
  ~ServedApp() { stop(); }
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  // Stops serving; returns once every connection has ended.
  void stop() {
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<http::WebApp> app_;
  http::HttpServer server_;
  int port_ = 0;
  std::thread serving_;
};

// One connection that sends `request_line` (plus a Host header) and collects what comes back.
class RawClient {
 public:
  RawClient(int port, const std::string& request_line) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("cannot connect to the test server");
    }
    const std::string request = request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("cannot send to the test server");
    }
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Reads until `text` has arrived; false when the connection ended or time ran out first.
  bool read_until(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  [[nodiscard]] const std::string& received() const { return received_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace tavrin::testing
