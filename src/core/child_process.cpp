/*
 * Starts programs by fork and exec, then watches, signals and reaps them. Plan and pipes are
 * prepared before the fork; the child rewires its descriptors and executes, while the parent waits
 * on a report pipe to learn whether that worked. For a child tied to this process's life, the same
 * launch runs on a dedicated thread. The resulting object owns the process and its read ends, and
 * a recorded exit code marks the pid as reaped, no longer to be waited on or signalled.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors.hpp"

namespace tavrin::process {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

// A pipe whose ends close on exec; -1 for an end that is not open.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() = default;
  explicit Pipe(bool open) {
    if (!open) return;
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      throw OSError(std::string("Cannot create a pipe: ") + std::strerror(errno));
    }
    read = ends[0];
    write = ends[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() { close_end(read); }
  void close_write() { close_end(write); }
  int take_read() { return std::exchange(read, -1); }

 private:
  static void close_end(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Everything the forked child needs, prepared before the fork: between fork and exec only
// async-signal-safe calls are made.
struct ExecPlan {
  std::string program;
  std::vector<std::string> arg_texts;
  // Points into the strings of arg_texts, so that vector must not change once this is filled.
  std::vector<char*> argv;
  int null_fd = -1;
  SpawnOptions options;

  explicit ExecPlan(const SpawnOptions& spawn) : program(spawn.program.string()), options(spawn) {
    arg_texts = spawn.args;
    if (arg_texts.empty()) arg_texts.push_back(program);
    for (auto& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    if (spawn.out == Output::null || spawn.err == Output::null) {
      null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_fd < 0) throw OSError(std::string("Cannot open /dev/null: ") + std::strerror(errno));
    }
  }
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;
  ~ExecPlan() {
    if (null_fd >= 0) ::close(null_fd);
  }
};

// Closes every descriptor from 3 up, except `keep`.
void close_descriptors_except(int keep) {
  // With keep 7 the spans are 3 to 6 and 8 to the maximum; with keep 3 the first span is 3 to 2,
  // which is empty and skipped.
  const auto close_span = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    // Used when the system call fails, for instance on a kernel without it; the bound of 65536
    // keeps a span ending at ~0U from looping without end.
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep < 3) {
    close_span(3, ~0U);
    return;
  }
  close_span(3, static_cast<unsigned>(keep) - 1);
  close_span(static_cast<unsigned>(keep) + 1, ~0U);
}

[[noreturn]] void fail_in_child(int report_fd) {
  // Saved first because the write can itself change errno.
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(report_fd, &error, sizeof(error));
  ::_exit(127);
}

// The child's side of the fork: set up, then exec. Reports a failure through `report_fd`.
[[noreturn]] void become_child(const ExecPlan& plan, pid_t parent, const Pipe& out,
                               const Pipe& err, int report_fd) {
  const SpawnOptions& options = plan.options;
  if (options.new_session && ::setsid() < 0) fail_in_child(report_fd);
  // A session leader cannot change its process group, so a plan asking for both options fails here
  // with EPERM.
  if (options.new_process_group && ::setpgid(0, 0) != 0) fail_in_child(report_fd);
  if (options.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report_fd);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the tie was made
  }
  // An inherited stream matches neither case and keeps its descriptor. The copy made by dup2 lacks
  // the close-on-exec flag, so it survives exec.
  const auto route = [&](Output mode, const Pipe& pipe, int target) {
    if (mode == Output::null && ::dup2(plan.null_fd, target) < 0) fail_in_child(report_fd);
    if (mode == Output::pipe && ::dup2(pipe.write, target) < 0) fail_in_child(report_fd);
  };
  route(options.out, out, STDOUT_FILENO);
  route(options.err, err, STDERR_FILENO);
  // Descriptors of this process (sockets of its servers, files) are not the child's; the
  // report pipe closes on exec by itself.
  close_descriptors_except(report_fd);
  // The signal mask survives exec, so without this the program would start with whatever signals
  // the forking thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(plan.program.c_str(), plan.argv.data());
  fail_in_child(report_fd);
}

// The one thread that forks children tied to this process's life (see die_with_parent).
class LauncherThread {
 public:
  LauncherThread() : thread_([this] { serve(); }) {}
  LauncherThread(const LauncherThread&) = delete;
  LauncherThread& operator=(const LauncherThread&) = delete;
  ~LauncherThread() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Blocks until the job has run on the launcher thread, so the work may refer to the caller's
  // locals. An exception it throws is kept in the future and rethrown here by get.
  ChildProcess run(std::function<ChildProcess()> work) {
    std::packaged_task<ChildProcess()> task(std::move(work));
    auto result = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_all();
    return result.get();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping, since the wait ended for one of two reasons; jobs
      // queued before the stop are still run.
      if (jobs_.empty()) return;
      auto task = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<ChildProcess()>> jobs_;
  bool stopping_ = false;
  // Declared last so that the mutex, condition, queue and flag exist before serve starts using
  // them.
  std::thread thread_;
};

// An exit with status 3 gives 3, a death by SIGKILL (signal 9) gives -9; a status that is neither
// gives nullopt.
std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return std::nullopt;
}

}  // namespace

ChildProcess ChildProcess::launch(const SpawnOptions& options, pid_t parent) {
  const ExecPlan plan(options);
  Pipe out(options.out == Output::pipe);
  Pipe err(options.err == Output::pipe);
  Pipe report(true);
  const pid_t pid = ::fork();
  if (pid < 0) throw OSError(std::string("Cannot start a process: ") + std::strerror(errno));
  if (pid == 0) become_child(plan, parent, out, err, report.write);
  // The parent's copy must be closed before the read below: while a write end is open the read
  // cannot see end of file and would block even after a successful exec.
  report.close_write();
  out.close_write();
  err.close_write();
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read, &child_error, sizeof(child_error));
  } while (got < 0 && errno == EINTR);
  // A successful exec closes the child's write end and the read returns 0. Bytes here are the
  // child's errno: it never became the program, and is reaped before the throw to leave no zombie.
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string reason = std::strerror(child_error);
    if (child_error == ENOENT) {
      throw FileNotFoundError("No such file or directory: " + options.program.string());
    }
    throw OSError("Cannot run " + options.program.string() + ": " + reason);
  }
  return {pid, out.take_read(), err.take_read(), options.new_session || options.new_process_group};
}

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  const pid_t parent = ::getpid();
  if (!options.die_with_parent) return launch(options, parent);
  // Created at the first tied spawn and kept until static destruction; were its thread to end
  // sooner, the kernel would kill the children it forked.
  static LauncherThread launcher;
  return launcher.run([&] { return launch(options, parent); });
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      leads_group_(other.leads_group_),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    leads_group_ = other.leads_group_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  // A recorded exit code means the child is already reaped and its pid may belong to another
  // process. Otherwise the kill comes first, so that the blocking wait ends.
  if (pid_ > 0 && !exit_code_) {
    signal_group(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  pid_ = -1;
}

std::optional<int> ChildProcess::poll() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) exit_code_ = exit_code_of(status);
  return exit_code_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Polled before the deadline check, so a zero timeout still looks once. A timeout of 25 ms
    // sleeps about 10, 10 and 5 ms.
    if (auto code = poll()) return code;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep,
                                                                              deadline - now));
  }
}

void ChildProcess::signal_group(int signal) const {
  if (pid_ <= 0 || exit_code_) return;
  if (leads_group_) {
    const pid_t group = ::getpgid(pid_);
    if (group > 0 && ::killpg(group, signal) == 0) return;
    // Only a missing group or a refused permission falls through to the single kill; another
    // failure, such as an invalid signal number, ends the call.
    if (group > 0 && errno != ESRCH && errno != EPERM) return;
  }
  ::kill(pid_, signal);
}

RunOutcome run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit, std::size_t max_output) {
  ChildProcess child = ChildProcess::spawn({.program = program,
                                            .args = args,
                                            .out = Output::pipe,
                                            .err = Output::pipe,
                                            .new_process_group = true});
  RunOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are watched together, so a child filling one while the other is silent does not
  // stall. The system's poll skips entries whose fd is -1.
  std::array<pollfd, 2> streams{{{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  std::array<char, 65536> buffer{};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than one millisecond left rounds to 0 and counts as the limit. A descendant that holds
    // a pipe open keeps the loop going until here, even after the child itself has ended.
    if (left.count() <= 0) {
      child.signal_group(SIGKILL);
      static_cast<void>(child.wait_for(std::chrono::seconds(5)));
      return {std::nullopt, std::move(outcome.out), std::move(outcome.err)};
    }
    const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got = ::read(streams[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        streams[i].fd = -1;  // end of this stream; the descriptor closes with the child
        continue;
      }
      // With max_output 100 and 90 bytes held, room is 10 and a read of 30 keeps 10. The excess is
      // still drained so that the child does not block on a full pipe.
      const std::size_t room = max_output - std::min(max_output, sinks[i]->size());
      sinks[i]->append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Closed outputs do not mean the child has ended, so it gets whatever time remains.
  outcome.exit_code = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  // The code stays nullopt, and the destructor of child reaps what was killed.
  if (!outcome.exit_code) child.signal_group(SIGKILL);
  return outcome;
}

}  // namespace tavrin::process
