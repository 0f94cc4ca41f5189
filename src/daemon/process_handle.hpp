// A process held by a pidfd: once opened, signals and waits reach that very process and
// never another that later gets the same PID. Also the proof that a process is this
// system's server program, read from /proc.
//
//   if (auto target = ProcessHandle::open(pid); target && is_server_program(pid)) {
//     target->send_signal(SIGTERM);
//     target->wait_exit(std::chrono::seconds(5));
//   }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/unique_fd.hpp"

namespace tavrin::daemon {

// PIDs that may be signalled at all: above 1 and not this process's own (0 and negative
// values reach whole process groups, 1 is init).
[[nodiscard]] bool signallable_pid(long long pid);

// Move-only owner of a pidfd.
class ProcessHandle {
 public:
  // nullopt when no such process exists (or the PID is below 1).
  [[nodiscard]] static std::optional<ProcessHandle> open(long long pid);
  // A child that this process started (and has not collected): its exit status is
  // collected once it has ended. Throws OSError when no pidfd can be opened.
  [[nodiscard]] static ProcessHandle own_child(pid_t pid);


  [[nodiscard]] int pid() const { return pid_; }

  // Whether the process has ended (a zombie counts as ended).
  [[nodiscard]] bool exited();
  // Waits up to `limit` for the process to end; true once it has.
  bool wait_exit(std::chrono::milliseconds limit);
  // Sends `signal`; nullopt on success, else the reason (strerror).
  std::optional<std::string> send_signal(int signal) const;

 private:
  ProcessHandle(int fd, int pid, bool own_child) : fd_(fd), pid_(pid), own_child_(own_child) {}
  void reap() const;

  UniqueFd fd_;
  int pid_ = 0;
  bool own_child_ = false;
};

// True while a process with that PID exists, has not ended and may be signalled by this
// user (another user's process counts as not alive).
[[nodiscard]] bool is_process_alive(long long pid);

// The file name of the program the process runs ("tavrin-anpr-server"), from /proc/<pid>/exe;
// nullopt when that cannot be read (gone, another user's).
[[nodiscard]] std::optional<std::string> program_name(int pid);

// Whether the process runs this system's server: the server program, or a tv-anpr serving
// in the foreground.
[[nodiscard]] bool is_server_program(int pid);

// Whether `pid` is `ancestor` or one of its descendants.
[[nodiscard]] bool is_same_or_descendant(int pid, int ancestor);

}  // namespace tavrin::daemon
