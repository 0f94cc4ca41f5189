// `tv-anpr server logs`: the server's log file shown by its last lines, or followed with
// tail -f. The log is never rotated and may be large, so the last lines are read from the
// file's end.
#pragma once

#include <filesystem>
#include <ostream>

namespace tavrin::cli {

// Prints lines of `log` (line ends \n, \r\n or \r; each printed with \n): the last `count`,
// every line for 0 (or more than the file has), all but the first -count for a negative
// count. Throws OSError when the file cannot be read.
void print_log_lines(const std::filesystem::path& log, long count, std::ostream& out);

// Runs "tail -f <log>" (no shell) until it ends or Ctrl+C, which ends it quietly. Throws
// FileNotFoundError when no tail program is found, OSError when it cannot start.
void follow_log(const std::filesystem::path& log);

// The `logs` subcommand on the lifecycle's log file: "No log file found" when there is no
// log, else one of the above.
void cmd_server_logs(long count, bool follow, std::ostream& out);

}  // namespace tavrin::cli
