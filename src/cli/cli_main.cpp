#include "cli/cli_main.hpp"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_parser.hpp"
#include "cli/cmd_model_info.hpp"
#include "cli/cmd_read.hpp"
#include "cli/cmd_version.hpp"

namespace tavrin::cli {
namespace {

// Only async-signal-safe calls: the text goes straight to the descriptor (everything printed
// before is already flushed) and the process ends without running destructors.
extern "C" void cancel_on_interrupt(int /*signal*/) {
  static constexpr char kCancelled[] = "\nOperation cancelled.\n";
  [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kCancelled, sizeof(kCancelled) - 1);
  ::_exit(kHandlerFailedStatus);
}

// Ctrl+C cancels the run while the handler is active, and only then.
class InterruptCancels {
 public:
  InterruptCancels() { previous_ = std::signal(SIGINT, cancel_on_interrupt); }
  ~InterruptCancels() { std::signal(SIGINT, previous_); }
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

int dispatch(const ParsedArgs& args, std::ostream& out) {
  if (args.command == "read") return cmd_read(args, out);
  if (args.command == "version") cmd_version(args, out);
  if (args.command == "model-info") cmd_model_info(args, out);
  return 0;
}

}  // namespace

int run_tv_anpr(int argc, char** argv) {
  // Every line reaches the terminal or pipe as soon as it is printed, so partial lines
  // ("car.jpg: ") show while an image is processed and nothing is lost on an interrupt.
  std::cout << std::unitbuf;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParseOutcome parsed = parse_command_line(std::move(arguments), std::cout, std::cerr);
  if (!parsed.args) return parsed.exit_status;

  const InterruptCancels interrupt_cancels;
  try {
    return dispatch(*parsed.args, std::cout);
  } catch (const std::exception& error) {
    std::cout << "Error: " << error.what() << "\n";
    return kHandlerFailedStatus;
  }
}

}  // namespace tavrin::cli
