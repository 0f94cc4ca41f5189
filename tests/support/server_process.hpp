// Test helper: the real tavrin-anpr-server program on 127.0.0.1 and a free port, with a
// temporary home directory; stopped by SIGTERM (killed when a test ends without stopping it).
// Link `tavrin_test_server` (tests/support) to use it.
//
//   ServerProcess server;
//   ASSERT_TRUE(server.wait_ready());
//   CurlResult health = run_curl({server.url("/api/health")});
//   ProcessResult done = server.stop();   // exit status, what it printed
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class ServerProcess {
 public:
  // `arguments` go after --host 127.0.0.1 --port <port> (default: a free one); `env` changes
  // the environment (TAVRIN_ANPR_HOME is the temporary home unless `env` sets it).
  explicit ServerProcess(const std::vector<std::string>& arguments = {}, EnvChanges env = {},
                         std::optional<int> port = std::nullopt)
      : port_(port.value_or(closed_loopback_port())) {
    env.emplace("TAVRIN_ANPR_HOME", home().string());
    env.emplace("TAVRIN_ANPR_MODEL_STORE", std::nullopt);
    env.emplace("TAVRIN_ANPR_STARTED_BY", std::nullopt);
    std::vector<std::string> argv = {TAVRIN_ANPR_SERVER_BINARY, "--host", "127.0.0.1", "--port",
                                     std::to_string(port_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<ChildProcess>(argv, root_.path(), env, "server");
  }

  // The temporary home; its "server" folder is the configuration directory.
  [[nodiscard]] std::filesystem::path home() const { return root_.path() / "home"; }
  [[nodiscard]] std::filesystem::path config_dir() const { return home() / "server"; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::string out() const { return process_->out(); }
  [[nodiscard]] std::string err() const { return process_->err(); }

  // Waits for "Server ready on"; false when the program ended first or time ran out.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find("Server ready on") != std::string::npos) return true;
      if (!process_->running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Sends SIGTERM and waits for the program to end.
  ProcessResult stop() {
    process_->send(SIGTERM);
    return process_->finish();
  }
  // Waits for a program that ends on its own.
  ProcessResult finish() { return process_->finish(); }

 private:
  TempDir root_{"tavrin-server"};
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavrin::testing
