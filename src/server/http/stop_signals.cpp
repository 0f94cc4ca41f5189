/*
 * Carries a signal from the handler to an ordinary thread through a pipe: the handler writes one
 * byte, and the watcher reads it and runs the callback. The destructor uses the same pipe to tell
 * the watcher to quit.
 */
#include "server/http/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/errors.hpp"

namespace tavrin::http {
namespace {

// The pipe the handler writes to: a signal handler can reach nothing else.
std::atomic<int> signal_pipe{-1};
struct sigaction previous_int {};
struct sigaction previous_term {};

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

extern "C" void on_stop_signal(int /*signal*/) {
  // The handler may interrupt code that is about to look at errno, so the write must not change
  // it.
  const int saved = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const char byte = kSignalled;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> on_stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  // Set before the handlers are installed, so the first signal already finds the pipe.
  signal_pipe = write_fd_;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
  watcher_ = std::thread([fd = read_fd_, on_stop = std::move(on_stop)] {
    char byte = 0;
    while (true) {
      const auto n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuit) return;
      // Runs once per signal byte, so the callback must bear repeated calls.
      on_stop();
    }
  });
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  signal_pipe = -1;
  // Bytes are read in order, so signals written earlier still reach the callback before the
  // watcher quits.
  const char byte = kQuit;
  [[maybe_unused]] const auto written = ::write(write_fd_, &byte, 1);
  watcher_.join();
  ::close(read_fd_);
  ::close(write_fd_);
}

}  // namespace tavrin::http
