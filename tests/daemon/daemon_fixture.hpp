// Test helpers for the lifecycle manager: a temporary home whose configured port is a free
// loopback port, other programs listening on loopback ports, and waiting for a listener.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/health_probe.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "support/child_process.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// Whether something accepts connections on 127.0.0.1:port.
inline bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

inline bool wait_accepting(int port, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until a server on 127.0.0.1:port answers its health probe: a server accepts
// connections before its models are loaded, and a slow build loads them for longer than the
// probe waits.
inline bool wait_answering(int port, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_accepts(port) && daemon::is_anpr_server("127.0.0.1", port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Whether nothing holds 127.0.0.1:port (a listener or a connection's local end).
inline bool port_bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port held for one test: tests run in parallel processes, and two of them must never pick
// the same port between checking that it is free and starting a server on it. The hold is an
// exclusive lock on a file named after the port, released when the process ends or the object
// goes.
class PortHold {
 public:
  // Holds `port` when no other test holds it.
  static std::optional<PortHold> take(int port) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavrin-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const int fd = ::open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return PortHold(fd);
  }
  PortHold(PortHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PortHold& operator=(PortHold&&) = delete;
  PortHold(const PortHold&) = delete;
  ~PortHold() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit PortHold(int fd) : fd_(fd) {}
  int fd_;
};

// A free port whose next port is free too (the upgrade's trial server takes port + 1), both
// held for the caller, below the kernel's range of ports handed to outgoing connections and to
// port-0 binds, so that no other test's socket lands on either while the test runs.
class PortPair {
 public:
  PortPair() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> ports(20000, 32000);
    while (true) {
      const int port = ports(pick);
      auto first = PortHold::take(port);
      auto second = first ? PortHold::take(port + 1) : std::nullopt;
      if (!second || !port_bindable(port) || !port_bindable(port + 1)) continue;
      port_ = port;
      holds_.push_back(std::move(*first));
      holds_.push_back(std::move(*second));
      return;
    }
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  int port_ = 0;
  std::vector<PortHold> holds_;
};

// The last lines of a server log, for a failure message; empty when there is no log.
inline std::string log_tail(const std::filesystem::path& log, std::size_t max_bytes = 4000) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > max_bytes ? text.substr(text.size() - max_bytes) : text;
}

// A temporary home (TAVRIN_ANPR_HOME) whose configured server port (ANPR_PORT) is free.
class LifecycleHome {
 public:
  LifecycleHome() = default;
  // A detached server that a test started and left behind goes with the home.
  ~LifecycleHome() {
    std::optional<int> left = daemon::read_our_pid();
    if (const auto listener = daemon::listener_on_port(port_)) left = listener->pid;
    if (left && daemon::signallable_pid(*left) && daemon::is_server_program(*left)) {
      ::kill(*left, SIGKILL);
    }
  }
  LifecycleHome(const LifecycleHome&) = delete;
  LifecycleHome& operator=(const LifecycleHome&) = delete;
  [[nodiscard]] std::filesystem::path home() const { return root_.path(); }
  [[nodiscard]] std::filesystem::path config_dir() const { return root_.path() / "server"; }
  [[nodiscard]] std::filesystem::path pid_file() const { return config_dir() / "server.pid"; }
  [[nodiscard]] int port() const { return port_; }
  // What the server wrote to its log, for a failure message.
  [[nodiscard]] std::string server_log() const {
    return "server log:\n" + log_tail(config_dir() / "logs" / "server.log");
  }
  [[nodiscard]] EnvChanges env() const {
    return {{"TAVRIN_ANPR_HOME", home().string()}, {"ANPR_PORT", std::to_string(port_)}};
  }

 private:
  TempDir root_{"tavrin-daemon"};
  PortPair ports_;
  int port_ = ports_.port();
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", root_.path().c_str()};
  ScopedEnv port_env_{"ANPR_PORT", std::to_string(port_).c_str()};
  ScopedEnv started_by_{"TAVRIN_ANPR_STARTED_BY", nullptr};
};

// Another program listening on a 127.0.0.1 port: python3's http.server, or a TCP relay in
// front of another port. Killed when the object goes.
class ForeignListener {
 public:
  static ForeignListener http_server(int port) {
    return ForeignListener({"-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)}, port);
  }
  static ForeignListener relay(int port, int target_port) {
    return ForeignListener({"-c", kRelayScript, std::to_string(port), std::to_string(target_port)},
                           port);
  }
  [[nodiscard]] int pid() const { return process_->pid(); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool running() { return process_->running(); }

 private:
  ForeignListener(std::vector<std::string> args, int port) : port_(port) {
    args.insert(args.begin(), "/usr/bin/python3");
    process_ = std::make_unique<ChildProcess>(args, dir_->path(), EnvChanges{}, "foreign");
    // The interpreter starts slowly on a loaded machine; a test must not go on before it
    // listens.
    if (!wait_accepting(port, std::chrono::seconds(120))) {
      throw std::runtime_error("python3 did not listen on port " + std::to_string(port));
    }
  }

  static constexpr const char* kRelayScript = R"(
import socket, sys, threading
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(16)
def pipe(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listener.accept()
    upstream = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
)";

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>("tavrin-foreign");
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavrin::testing
