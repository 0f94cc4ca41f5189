// `tv-anpr version`: the program's version line.
#pragma once

#include <ostream>
#include <string>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// "Tavrin ANPR CLI v<version>", the same text as --version.
[[nodiscard]] std::string version_line();

// Prints the version line. The record is not read.
void cmd_version(const ParsedArgs& args, std::ostream& out);

}  // namespace tavrin::cli
