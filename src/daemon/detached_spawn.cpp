/*
 * Builds the environment for a server start and launches the program through posix_spawn. What is
 * to differ in the child is described beforehand, in an attribute object and an ordered list of
 * file actions, and the new pid goes straight into the ProcessHandle that the caller receives. A
 * start that posix_spawn reports as failed becomes an OSError naming the program.
 */
#include "daemon/detached_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "core/errors.hpp"

extern char** environ;

namespace tavrin::daemon {
namespace {

// The "=" belongs to the prefix, so a longer variable name that merely begins alike does not
// count; a variable set to nothing does.
constexpr std::string_view kStartedBy = "TAVRIN_ANPR_STARTED_BY=";

// The pointers lead into the given strings, so `texts` must outlive the result unchanged. The
// closing null is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, released however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // The C objects may own memory, which a copy would release a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

[[noreturn]] void fail(const char* step, int error) {
  throw OSError(std::string(step) + ": " + std::strerror(error));
}

}  // namespace

std::vector<std::string> launcher_env() {
  std::vector<std::string> entries;
  bool has_started_by = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
    has_started_by = has_started_by || entries.back().starts_with(kStartedBy);
  }
  if (!has_started_by) entries.push_back(std::string(kStartedBy) + "sdk-cli");
  return entries;
}

ProcessHandle spawn_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             const std::filesystem::path& log_file) {
  SpawnSetup setup;
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // Blocked and ignored signals survive an exec. The empty mask and the reset to default actions
  // keep the launcher's choices from reaching the server.
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  // Without these flags posix_spawn disregards the mask and the default set stored above.
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: descriptor 2 can copy 1 only once the log is
  // open there, and closing starts at 3 to spare the three just set up.
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Copied because posix_spawn takes pointers to non-const characters. The pointer arrays are
  // temporaries that live until the call returns.
  std::vector<std::string> argv = args;
  std::vector<std::string> envp = environment;
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                pointers_to(argv).data(), pointers_to(envp).data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) fail(program.c_str(), error);
  return ProcessHandle::own_child(pid);
}

}  // namespace tavrin::daemon
