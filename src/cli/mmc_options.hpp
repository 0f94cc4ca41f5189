// The parser entries of the on-device make/model/colour commands (`mmc-setup`,
// `mmc-backend`), with their options and help texts.
//
//   add_mmc_commands(app, parsed);   // fills parsed.mmc_setup, .mmc_backend
#pragma once

#include <CLI/CLI.hpp>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Adds the commands to `app`, in their listing order, each option bound to its field of `args`.
void add_mmc_commands(CLI::App& app, ParsedArgs& args);

}  // namespace tavrin::cli
