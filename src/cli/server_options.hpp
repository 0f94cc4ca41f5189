// The `server` command of the tv-anpr parser: its twelve subcommands with their options and
// help texts, filling a ServerArgs record.
#pragma once

#include <CLI/App.hpp>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Adds `server` to `app`; parsing fills `server` (the subcommand name is read afterwards
// with server_command_of).
void add_server_command(CLI::App& app, ServerArgs& server);

// The name of the subcommand chosen under `server`, or empty text.
[[nodiscard]] std::string server_command_of(const CLI::App& server);

}  // namespace tavrin::cli
