/*
 * Watches and signals processes through pidfds, which stay tied to one process even when its PID
 * is later reused. ProcessHandle gets its descriptor from open or own_child, and waiting and
 * signalling both go through it; noticing the exit of an own child also reaps it. The functions
 * taking a bare PID read /proc or open a short-lived handle, so their answers hold only for that
 * moment.
 */
#include "daemon/process_handle.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <filesystem>

#include "core/errors.hpp"

namespace tavrin::daemon {
namespace {

// Called through syscall(): Debian 12's <sys/pidfd.h> declares them without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::filesystem::path proc_path(int pid, const char* entry) {
  return std::filesystem::path("/proc") / std::to_string(pid) / entry;
}

// The parent PID from /proc/<pid>/stat ("pid (comm) state ppid ..."; comm may hold blanks).
std::optional<int> parent_pid(int pid) {
  std::ifstream file(proc_path(pid, "stat"));
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The last ")" is sought because the command name may contain one: "42 (a) b) S 7" leaves " S
  // 7", hence parent 7.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  int parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

// Refuses init, this process itself, and 0 and negative numbers, which kill() takes as process
// groups.
bool signallable_pid(long long pid) { return pid > 1 && pid != static_cast<long long>(getpid()); }

std::optional<ProcessHandle> ProcessHandle::open(long long pid) {
  // Checked before narrowing, as 4294967297 would otherwise turn into PID 1.
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  const int fd = open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) return std::nullopt;
  return ProcessHandle(fd, static_cast<int>(pid), false);
}

// An ended child keeps its PID until it is waited for, so the caller must not have reaped it
// before this call.
ProcessHandle ProcessHandle::own_child(pid_t pid) {
  const int fd = open_pidfd(pid);
  if (fd < 0) throw OSError(std::string("pidfd_open: ") + std::strerror(errno));
  return ProcessHandle(fd, pid, true);
}

void ProcessHandle::reap() const {
  // Only a parent can collect an exit status. For an own child this clears the zombie; WNOHANG
  // keeps it from blocking, and a repeated call finds nothing left to collect.
  if (!own_child_) return;
  siginfo_t info{};
  (void)waitid(P_PIDFD, static_cast<id_t>(fd_.get()), &info, WEXITED | WNOHANG);
}

bool ProcessHandle::exited() { return wait_exit(std::chrono::milliseconds(0)); }

bool ProcessHandle::wait_exit(std::chrono::milliseconds limit) {
  pollfd entry{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  // Fixed once before the loop, so that retries after an interrupting signal wait only for the
  // time left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as "wait forever", so an overrun deadline is raised to 0. A
    // limit of 0 makes one check without waiting.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) {
      // A pidfd becomes readable once its process has ended.
      reap();
      return true;
    }
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::optional<std::string> ProcessHandle::send_signal(int signal) const {
  if (signal_pidfd(fd_.get(), signal) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

bool is_process_alive(long long pid) {
  auto handle = ProcessHandle::open(pid);
  // A zombie counts as ended here, although kill() with signal 0 would still succeed for it.
  if (!handle || handle->exited()) return false;
  // Signal 0 delivers nothing and only tests permission, so a running process that this user may
  // not signal gives false.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::optional<std::string> program_name(int pid) {
  std::error_code error;
  std::string target = std::filesystem::read_symlink(proc_path(pid, "exe"), error).string();
  if (error) return std::nullopt;
  // Linux adds this suffix to the link when the program file was removed or replaced while
  // running; without the cut the name would not match.
  if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
  return std::filesystem::path(target).filename().string();
}

bool is_server_program(int pid) {
  const auto name = program_name(pid);
  return name && (*name == "tavrin-anpr-server" || *name == "tv-anpr");
}

bool is_same_or_descendant(int pid, int ancestor) {
  // Climbs from `pid` to its parents: with 50 started by 40 and 40 by 30, (50, 30) is true at the
  // third step. The walk stops at PID 1, which never matches, and the hop limit ends it if parents
  // change underway.
  for (int hops = 0; pid > 1 && hops < 64; ++hops) {
    if (pid == ancestor) return true;
    const auto parent = parent_pid(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace tavrin::daemon
