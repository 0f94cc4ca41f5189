// Test helper: a child process started from a program path, its arguments and changes to
// the inherited environment, with standard output and error going to files (nothing blocks
// on a full pipe). The destructor kills a child that is still running.
//
//   ChildProcess curl({"/usr/bin/curl", "-s", url}, dir);
//   ProcessResult done = curl.finish();
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tavrin::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if any
  std::string out;
  std::string err;
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  // argv[0] is the program's path. Output files go to `output_dir` (named by `tag`).
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output_dir,
               const EnvChanges& env = {}, const std::string& tag = "child",
               const std::optional<std::filesystem::path>& cwd = std::nullopt)
      : out_path_(output_dir / ("." + tag + ".out")), err_path_(output_dir / ("." + tag + ".err")) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (env.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : env) {
      if (value) environment.push_back(name + "=" + *value);
    }
    std::vector<std::string> args = argv;
    // Everything the child needs is built before the fork: another thread of a test (a
    // server's pool) may hold the allocator's lock at that moment, and the child has only the
    // forking thread, so an allocation there could wait forever.
    std::vector<char*> child_argv;
    for (auto& text : args) child_argv.push_back(text.data());
    child_argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    const char* const cwd_text = cwd ? cwd->c_str() : nullptr;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || (cwd_text != nullptr && chdir(cwd_text) != 0)) _exit(127);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execve(child_argv[0], child_argv.data(), envp.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] std::string out() const { return read_file(out_path_); }
  [[nodiscard]] std::string err() const { return read_file(err_path_); }

  // Waits up to `limit` for standard output to contain `text`.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out().find(text) != std::string::npos;
  }

  // Whether the child is still running (reaps it when it has ended).
  bool running() {
    if (pid_ <= 0) return false;
    return waitpid(pid_, &wait_status_, WNOHANG) == 0 ? true : (reaped_ = true, false);
  }

  void send(int signal) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Waits for the child to end and collects its output.
  ProcessResult finish() {
    if (!reaped_) waitpid(pid_, &wait_status_, 0);
    pid_ = -1;
    ProcessResult result;
    result.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
    result.signal = WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    std::filesystem::remove(out_path_);
    std::filesystem::remove(err_path_);
    return result;
  }

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  int wait_status_ = 0;
  bool reaped_ = false;
};

}  // namespace tavrin::testing
