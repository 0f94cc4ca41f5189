// The lifecycle subcommands of `tv-anpr server` (start, stop, restart, upgrade, status,
// list): the parsed options handed to the lifecycle manager, and its outcome turned into
// the exit status.
#pragma once

#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

inline constexpr int kLifecycleFailedStatus = 1;

// start, restart, upgrade and stop return 1 when they failed (the server could not start
// or died, the upgrade failed, a process outlived its stop, the target was refused); 0
// otherwise, "already running" and "nothing to stop" included. status and list return 0.
[[nodiscard]] int server_start(const ServerArgs& args, std::ostream& out);
[[nodiscard]] int server_stop(const ServerArgs& args, std::ostream& out);
[[nodiscard]] int server_restart(const ServerArgs& args, std::ostream& out);
[[nodiscard]] int server_upgrade(const ServerArgs& args, std::ostream& out);
void server_status(std::ostream& out);
void server_list(std::ostream& out);

}  // namespace tavrin::cli
