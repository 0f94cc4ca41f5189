// Test helpers for loopback networking: a port on which nothing listens, a port that accepts
// connections but never answers, and an HTTP(S) server (cpp-httplib) on 127.0.0.1 and a
// free port, run on its own thread for the life of the object.
//
//   LoopbackServer<httplib::Server> server;
//   server->Get("/x", [](const auto&, auto& response) { response.set_content("x", "text/plain");
//   }); server.start();  // then http://127.0.0.1:<server.port()>/x
#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tavrin::testing {

// A loopback port on which nothing listens.
[[nodiscard]] int closed_loopback_port();

// A socket listening on 127.0.0.1 that never accepts: connections complete in the kernel's
// backlog and requests are taken in, but no byte ever comes back.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

template <typename Server>
class LoopbackServer {
 public:
  template <typename... Args>
  explicit LoopbackServer(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  Server* operator->() { return &server_; }
  Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and serves until stop() or destruction.
  void start() {
    if (!server_.is_valid()) throw std::runtime_error("test HTTP server could not start");
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTP server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] int port() const { return port_; }
  // scheme://127.0.0.1:<port><path>
  [[nodiscard]] std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavrin::testing
