// Child processes started by fork and exec, never through a shell: their argument lists go
// to the program as they are. A child may lead a session or process group of its own, so
// that it and everything it starts can be signalled together, and may be tied to this
// process's life, so that a killed parent leaves no child behind.
//
//   auto child = process::ChildProcess::spawn({.program = path, .args = {"prog", "--x"},
//                                             .new_session = true});
//   child.signal_group(SIGTERM);
//   std::optional<int> code = child.wait_for(std::chrono::seconds(15));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::process {

// Where a child's standard output or error goes.
enum class Output { inherit, null, pipe };

struct SpawnOptions {
  std::filesystem::path program;  // the file executed (no search of PATH)
  std::vector<std::string> args;  // the argument list, the program's name first
  Output out = Output::inherit;
  Output err = Output::inherit;
  bool new_session = false;        // setsid: own session and process group, no terminal
  bool new_process_group = false;  // setpgid: own process group in this session
  // The child is killed (SIGKILL) when this process ends. The kernel ties that to the
  // thread that forks, so such children are forked from one thread that lives as long as
  // the process.
  bool die_with_parent = false;
};

// One child process. Not thread-safe: its owner serialises calls. Move-only.
class ChildProcess {
 public:
  // Starts the child; returns once the program has been executed. Throws FileNotFoundError
  // when the program does not exist, OSError for every other failure to start it.
  [[nodiscard]] static ChildProcess spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed (with its group, when it leads one) and reaped.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The read ends of piped output; -1 when not piped. They stay owned by this object.
  [[nodiscard]] int stdout_fd() const { return out_fd_; }
  [[nodiscard]] int stderr_fd() const { return err_fd_; }

  // The exit code once the child has ended (reaping it): its status, or minus the number of
  // the signal that ended it. nullopt while it runs.
  [[nodiscard]] std::optional<int> poll();
  // Waits up to `timeout` for the child to end; nullopt when it still runs.
  [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds timeout);

  // Sends `signal` to the child's process group; when that group is gone or may not be
  // signalled (ESRCH, EPERM), to the child alone. Nothing once the child has been reaped.
  void signal_group(int signal) const;

 private:
  // Forks and executes; this thread becomes the child's parent thread.
  static ChildProcess launch(const SpawnOptions& options, pid_t parent);
  ChildProcess(pid_t pid, int out_fd, int err_fd, bool leads_group)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), leads_group_(leads_group) {}
  void release() noexcept;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool leads_group_ = false;
  std::optional<int> exit_code_;
};

// What a program run to its end printed and how it ended.
struct RunOutcome {
  std::optional<int> exit_code;  // nullopt when it was stopped at the time limit
  std::string out;
  std::string err;
};

// Runs `args` (the program's name first) with `program`, in a process group of its own,
// reading its standard output and error together as they come (each kept up to
// `max_output` bytes). At `limit` the whole group is killed and reaped. Throws as spawn.
[[nodiscard]] RunOutcome run_to_end(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit,
                                    std::size_t max_output = 1 << 20);

}  // namespace tavrin::process
