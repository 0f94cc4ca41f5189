// What Ctrl+C does while tv-anpr runs a command. By default it cancels the run: the line
// "\nOperation cancelled." and status 1 (InterruptCancels, set up around every handler).
// A step that must end cleanly instead (following a log, a prompt) holds an
// InterruptEndsWait: Ctrl+C then only ends the blocking call it waits in.
#pragma once

#include <csignal>

namespace tavrin::cli {

inline constexpr int kCancelledStatus = 1;

// While alive, SIGINT prints "\nOperation cancelled." and ends the process with status 1.
class InterruptCancels {
 public:
  InterruptCancels();
  ~InterruptCancels();
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  struct sigaction previous_ {};
};

// While alive, SIGINT sets interrupted() and makes the blocking call in progress fail with
// EINTR (no restart); the run goes on. The previous handling comes back at the end.
class InterruptEndsWait {
 public:
  InterruptEndsWait();
  ~InterruptEndsWait();
  InterruptEndsWait(const InterruptEndsWait&) = delete;
  InterruptEndsWait& operator=(const InterruptEndsWait&) = delete;

  // Whether Ctrl+C came since this object was made.
  [[nodiscard]] bool interrupted() const;

 private:
  struct sigaction previous_ {};
};

}  // namespace tavrin::cli
