// `tv-anpr mmc-setup`: makes the on-device make/model/colour back-end ready: the two model
// files, then a llama-server program that runs (found, or installed from llama.cpp's releases).
// The configuration is left alone; `mmc-backend local` chooses the back-end.
#pragma once

#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Prints the set-up steps and their outcome. Failures are printed lines, never exceptions
// of their own.
void cmd_mmc_setup(const MmcSetupArgs& args, std::ostream& out);

}  // namespace tavrin::cli
