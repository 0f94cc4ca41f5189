#include "cli/interrupts.hpp"

#include <unistd.h>

namespace tavrin::cli {
namespace {

// Set by the signal handler of InterruptEndsWait; signal handlers can reach nothing else.
volatile std::sig_atomic_t interrupt_seen = 0;

// Only async-signal-safe calls: the text goes straight to the descriptor (everything printed
// before is already flushed) and the process ends without running destructors.
extern "C" void cancel_on_interrupt(int /*signal*/) {
  static constexpr char kCancelled[] = "\nOperation cancelled.\n";
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kCancelled, sizeof(kCancelled) - 1);
  ::_exit(kCancelledStatus);
}

extern "C" void note_interrupt(int /*signal*/) { interrupt_seen = 1; }

struct sigaction install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);
  return previous;
}

}  // namespace

InterruptCancels::InterruptCancels() : previous_(install(cancel_on_interrupt)) {}
InterruptCancels::~InterruptCancels() { sigaction(SIGINT, &previous_, nullptr); }

InterruptEndsWait::InterruptEndsWait() {
  interrupt_seen = 0;
  previous_ = install(note_interrupt);
}
InterruptEndsWait::~InterruptEndsWait() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptEndsWait::interrupted() const { return interrupt_seen != 0; }

}  // namespace tavrin::cli
