// tv-anpr's argument parser: its commands and options with their defaults, the implicit
// `read` for a first argument that looks like a path, long options given by any unambiguous
// prefix, help on standard output and usage errors (status 2) on standard error.
//
//   auto outcome = tavrin::cli::parse_command_line({"photo.jpg", "--conf", "0.7"}, out, err);
//   // outcome.args->command == "read", outcome.args->read.confidence == 0.7
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

inline constexpr int kUsageErrorStatus = 2;

struct ParseOutcome {
  // The record to dispatch; empty when parsing already decided the outcome (help, version,
  // no command, usage error).
  std::optional<ParsedArgs> args;
  int exit_status = 0;  // the status to end with when `args` is empty
};

// Parses the program's arguments (without the program name). Help texts and the version
// line go to `out`, usage errors to `err`. Reads the file system only for the implicit-read
// test of the first argument.
[[nodiscard]] ParseOutcome parse_command_line(std::vector<std::string> arguments, std::ostream& out,
                                              std::ostream& err);

namespace detail {

// Puts "read" in front of a first argument that looks like a path and is no command name.
[[nodiscard]] std::vector<std::string> with_implicit_read(std::vector<std::string> arguments);

}  // namespace detail
}  // namespace tavrin::cli
