// The tv-anpr program: parses the command line, runs the chosen command's handler and turns
// its outcome into the exit status (0 when it returns, 1 for an error that escapes it or an
// interrupt while it runs, 2 for usage errors, or the handler's own status).
#pragma once

namespace tavrin::cli {

inline constexpr int kHandlerFailedStatus = 1;

// The whole program; returns the exit status. Ctrl+C while a handler runs prints
// "\nOperation cancelled." and ends the process at once with status 1.
[[nodiscard]] int run_tv_anpr(int argc, char** argv);

}  // namespace tavrin::cli
