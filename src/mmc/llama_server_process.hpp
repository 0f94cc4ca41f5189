// The llama-server child that a local recogniser owns: started without a shell in a session
// of its own (so that it and whatever it starts are stopped together), its output
// discarded, killed by the kernel should this process die; awaited until its health address
// answers 200; stopped with SIGTERM, then SIGKILL, to its whole process group. Children still
// running when the process exits are stopped too.
//
//   auto server = LlamaServerProcess::start(args, waits);
//   server->wait_ready("http://127.0.0.1:8080", 180.0);
//   server->close();
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.hpp"

namespace tavrin::mmc {

// The fixed waits of starting and stopping (shortened by tests).
struct ServerWaits {
  std::chrono::milliseconds probe_interval = std::chrono::milliseconds(500);
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(2);
  std::chrono::milliseconds term_wait = std::chrono::seconds(15);
  std::chrono::milliseconds kill_wait = std::chrono::seconds(5);
};

struct ServerLaunch {
  std::string server_bin;  // a path, or a name found on PATH
  std::string llm;
  std::string mmproj;
  int ngl = 99;
  int ctx = 4096;
  std::string host;
  int port = 0;
};

// The fifteen command-line items: the program, -m, --mmproj, -ngl, -c, --host, --port and
// "--parallel 1".
[[nodiscard]] std::vector<std::string> server_command(const ServerLaunch& launch);

// A port the system had free on 127.0.0.1 a moment ago (nothing holds it). Throws OSError.
[[nodiscard]] int free_port();

class LlamaServerProcess {
 public:
  // Starts the child. Throws FileNotFoundError "llama-server not found: <bin>" when the
  // program is neither a path nor on PATH, OSError when others may write it or it cannot be
  // started. The process-exit stop covers the child from here on.
  [[nodiscard]] static std::shared_ptr<LlamaServerProcess> start(const ServerLaunch& launch,
                                                                 const ServerWaits& waits);

  LlamaServerProcess(process::ChildProcess child, const ServerWaits& waits);
  LlamaServerProcess(const LlamaServerProcess&) = delete;
  LlamaServerProcess& operator=(const LlamaServerProcess&) = delete;
  // Stops the child; errors are ignored.
  ~LlamaServerProcess();

  // Probes `server_url` + "/health" until it answers 200 while the child still runs. Throws
  // RuntimeError "llama-server exited early (code N)" when the child ended (nothing else is
  // done), and after `timeout` seconds stops the child and throws TimeoutError
  // "llama-server not ready within <timeout>s".
  void wait_ready(const std::string& server_url, double timeout);

  // Stops the child if it still runs (its group: SIGTERM, then SIGKILL) and lets it go.
  // Throws TimeoutError, keeping the child, when it outlives SIGKILL by the kill wait.
  // Thread-safe; later calls do nothing.
  void close();

  // The child's exit code once it ended; nullopt while it runs or after close().
  [[nodiscard]] std::optional<int> exit_code();
  [[nodiscard]] bool has_child();
  [[nodiscard]] int pid();

 private:
  std::mutex mutex_;
  std::optional<process::ChildProcess> child_;
  ServerWaits waits_;
};

}  // namespace tavrin::mmc
