// `tv-anpr mmc-uninstall`: removes the llama-server program directory (~/.tavrin/bin), the
// on-device model directory (~/.tavrin/models/vlm) or both, after a preview with sizes and a
// confirmation. A symbolic link is removed as a link; what it points to stays.
#pragma once

#include <istream>
#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Prints the preview, asks "Proceed? [y/N] " on `out` and reads the answer from `in` (unless
// --yes); the end of input and Ctrl+C at the prompt answer no. Throws what measuring or
// removing throws; removals already done stay done.
void cmd_mmc_uninstall(const MmcUninstallArgs& args, std::istream& in, std::ostream& out);

}  // namespace tavrin::cli
