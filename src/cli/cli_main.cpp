/*
 * Takes one tv-anpr run from its arguments to its exit status. Parsing comes first; if it already
 * settled the outcome, its status is returned and no handler runs. Otherwise dispatch calls the
 * handler of the chosen command while an InterruptCancels object is in scope, and a standard
 * exception from it becomes an error line and status 1.
 */
#include "cli/cli_main.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_parser.hpp"
#include "cli/cmd_gpu_info.hpp"
#include "cli/cmd_gpu_setup.hpp"
#include "cli/cmd_mmc_backend.hpp"
#include "cli/cmd_mmc_setup.hpp"
#include "cli/cmd_mmc_uninstall.hpp"
#include "cli/cmd_model_info.hpp"
#include "cli/cmd_read.hpp"
#include "cli/cmd_server.hpp"
#include "cli/cmd_version.hpp"
#include "cli/interrupts.hpp"

namespace tavrin::cli {
namespace {

// Handlers whose result is not returned here fall through to the final 0; the command equals at
// most one of the names, so no second handler runs.
int dispatch(const ParsedArgs& args, std::ostream& out) {
  if (args.command == "read") return cmd_read(args, out);
  if (args.command == "gpu-info") cmd_gpu_info(out);
  if (args.command == "gpu-setup") {
    return cmd_gpu_setup(args.gpu_target, out) ? 0 : kHandlerFailedStatus;
  }
  if (args.command == "version") cmd_version(args, out);
  if (args.command == "model-info") cmd_model_info(args, out);
  if (args.command == "mmc-setup") cmd_mmc_setup(args.mmc_setup, out);
  if (args.command == "mmc-backend") cmd_mmc_backend(args.mmc_backend, out);
  if (args.command == "mmc-uninstall") cmd_mmc_uninstall(args.mmc_uninstall, std::cin, out);
  if (args.command == "server") return cmd_server(args.server, out);
  return 0;
}

}  // namespace

int run_tv_anpr(int argc, char** argv) {
  // Every line reaches the terminal or pipe as soon as it is printed, so partial lines
  // ("car.jpg: ") show while an image is processed and nothing is lost on an interrupt.
  std::cout << std::unitbuf;
  // With argc 3 this takes the two words after the program name. With argc 0 the start must not
  // pass the end, so nothing is skipped.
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
