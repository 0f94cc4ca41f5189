// Starting the server program as a detached child: its own session (no terminal, so the
// launching terminal's hang-up and Ctrl+C miss it), standard input from /dev/null, output
// appended to the server log, no descriptor of ours inherited. It outlives the launcher.
//
//   ProcessHandle child = spawn_detached(program, args, launcher_env(), log_file);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/process_handle.hpp"

namespace tavrin::daemon {

// This process's environment with TAVRIN_ANPR_STARTED_BY defaulted to "sdk-cli", as
// "NAME=value" entries.
[[nodiscard]] std::vector<std::string> launcher_env();

// Starts `program` with `args` (the program's name first). Throws OSError when it cannot be
// started or the log file cannot be opened.
[[nodiscard]] ProcessHandle spawn_detached(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& environment,
                                           const std::filesystem::path& log_file);

}  // namespace tavrin::daemon
