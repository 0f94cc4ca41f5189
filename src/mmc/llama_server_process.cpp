/*
 * Runs one llama-server child from launch to reaping. start() checks the program, spawns it and
 * enters it in an exit-time registry; wait_ready() then polls the health address while watching
 * that the child lives, and close() ends it in two steps. The child handle is shared by these
 * methods and guarded by a mutex, and an empty handle means that the child has been let go. The
 * registry holds weak references, so the last owner's release still stops the child through the
 * destructor.
 */
#include "mmc/llama_server_process.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/http_client.hpp"
#include "core/program_lookup.hpp"

namespace tavrin::mmc {
namespace {

// The children still to stop when the process exits. Weak: a recogniser that is let go
// stops its child itself and is not kept alive for the exit.
class ExitStops {
 public:
  static ExitStops& instance() {
    static ExitStops stops;
    // Registered after the registry is complete, so that it runs before the registry's
    // destruction at exit.
    static const bool registered = [] { return std::atexit(&ExitStops::stop_all) == 0; }();
    static_cast<void>(registered);
    return stops;
  }

  void add(const std::weak_ptr<LlamaServerProcess>& server) {
    const std::lock_guard lock(mutex_);
    // Entries of destroyed servers are dropped at each add, so the list does not grow with every
    // server ever started.
    std::erase_if(servers_, [](const auto& entry) { return entry.expired(); });
    servers_.push_back(server);
  }

 private:
  ExitStops() = default;

  // Takes the list under the lock but closes the servers after releasing it, because a close may
  // wait 20 s with the default waits (15 s after SIGTERM, 5 s after SIGKILL). A failure to stop
  // one child does not keep the others from being stopped.
  static void stop_all() {
    std::vector<std::weak_ptr<LlamaServerProcess>> servers;
    {
      ExitStops& stops = instance();
      const std::lock_guard lock(stops.mutex_);
      servers.swap(stops.servers_);
    }
    for (const auto& entry : servers) {
      if (const auto server = entry.lock()) {
        try {
          server->close();
        } catch (const std::exception&) {
          // The process is ending; a child that outlived SIGKILL is the kernel's now.
        }
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<LlamaServerProcess>> servers_;
};

bool health_is_ok(const std::string& health_url, std::chrono::milliseconds timeout) {
  http::ClientRequest request;
  request.url = health_url;
  request.schemes = http::Schemes::http_and_https;
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  request.max_body_bytes = 1 << 20;
  try {
    return http::perform(request).status == 200;
  } catch (const std::exception&) {
    return false;  // refused, reset, timed out: not ready yet
  }
}

}  // namespace

std::vector<std::string> server_command(const ServerLaunch& launch) {
  return {launch.server_bin, "-m",     launch.llm,
          "--mmproj",        launch.mmproj,
          "-ngl",            std::to_string(launch.ngl),
          "-c",              std::to_string(launch.ctx),
          "--host",          launch.host,
          "--port",          std::to_string(launch.port),
          "--parallel",      "1"};
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved for the caller.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw OSError(std::string("Cannot open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!bound) throw OSError(std::string("Cannot find a free port: ") + std::strerror(error));
  return ntohs(address.sin_port);
}

std::shared_ptr<LlamaServerProcess> LlamaServerProcess::start(const ServerLaunch& launch,
                                                              const ServerWaits& waits) {
  // The resolved path is what gets checked and run, while the first argument keeps the name as it
  // was given.
  const auto program = find_on_path(launch.server_bin);
  if (!program) throw FileNotFoundError("llama-server not found: " + launch.server_bin);
  if (writable_by_others(*program)) {
    throw OSError("llama-server may be changed by other users, not run: " + program->string());
  }
  auto child = process::ChildProcess::spawn({.program = *program,
                                             .args = server_command(launch),
                                             .out = process::Output::null,
                                             .err = process::Output::null,
                                             .new_session = true,
                                             .die_with_parent = true});
  // The handle moves into its owner before registration; should add() throw, the destructor still
  // stops the child.
  auto server = std::make_shared<LlamaServerProcess>(std::move(child), waits);
  ExitStops::instance().add(server);
  return server;
}

LlamaServerProcess::LlamaServerProcess(process::ChildProcess child, const ServerWaits& waits)
    : child_(std::move(child)), waits_(waits) {}

LlamaServerProcess::~LlamaServerProcess() {
  try {
    close();
  } catch (const std::exception&) {
    // The child outlived SIGKILL; its handle's own clean-up reaps it.
  }
}

// The deadline is tested between rounds, so a probe begun just before it may overrun by the probe
// timeout and the interval, 2.5 s by default. A timeout of zero or less makes no probe: the child
// is stopped and TimeoutError thrown.
void LlamaServerProcess::wait_ready(const std::string& server_url, double timeout) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
  const std::string health = server_url + "/health";
  while (std::chrono::steady_clock::now() < deadline) {
    // A 200 counts only while our child still runs: another program may hold the port.
    const auto check_alive = [&] {
      if (const auto code = exit_code()) {
        throw RuntimeError("llama-server exited early (code " + std::to_string(*code) + ")");
      }
    };
    check_alive();
    if (health_is_ok(health, waits_.probe_timeout)) {
      check_alive();
      // exit_code() is also empty after another thread's close(), so this tells a running child
      // from one already let go.
      if (has_child()) return;
    }
    std::this_thread::sleep_for(waits_.probe_interval);
  }
  close();
  throw TimeoutError("llama-server not ready within " + float_repr(timeout) + "s");
}

// The lock is held through the waits, so pid(), exit_code() and a second close() in other threads
// block until this one is done.
void LlamaServerProcess::close() {
  const std::lock_guard lock(mutex_);
  if (!child_) return;
  // A child that has already ended gets no signal and is simply let go.
  if (!child_->poll()) {
    child_->signal_group(SIGTERM);
    if (!child_->wait_for(waits_.term_wait)) {
      child_->signal_group(SIGKILL);
      if (!child_->wait_for(waits_.kill_wait)) {
        // Throwing here skips the reset below, so the handle stays and a later close() tries
        // again.
        throw TimeoutError("llama-server (process " + std::to_string(child_->pid()) +
                           ") still runs after SIGKILL");
      }
    }
  }
  child_.reset();
}

std::optional<int> LlamaServerProcess::exit_code() {
  const std::lock_guard lock(mutex_);
  return child_ ? child_->poll() : std::nullopt;
}

bool LlamaServerProcess::has_child() {
  const std::lock_guard lock(mutex_);
  return child_.has_value();
}

int LlamaServerProcess::pid() {
  const std::lock_guard lock(mutex_);
  return child_ ? child_->pid() : -1;
}

}  // namespace tavrin::mmc
