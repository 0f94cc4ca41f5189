// Test helper: points standard output at another file descriptor for the object's life.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tavrin::testing {

class StdoutRedirect {
 public:
  explicit StdoutRedirect(int target) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (saved_ < 0 || dup2(target, STDOUT_FILENO) < 0) throw std::runtime_error("dup2 failed");
  }
  ~StdoutRedirect() {
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// Standard output into /dev/null for the object's life.
class QuietStdout {
 public:
  QuietStdout() : null_(open("/dev/null", O_WRONLY)), redirect_(null_) {}
  ~QuietStdout() { close(null_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int null_;
  StdoutRedirect redirect_;
};

// A pipe whose ends close with the object.
struct Pipe {
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  // Everything written, once the write end is closed.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
  int fds[2] = {-1, -1};
};

}  // namespace tavrin::testing
