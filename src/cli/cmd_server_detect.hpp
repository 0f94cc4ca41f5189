// `tv-anpr server detect`: sends image files, named directly or by glob patterns, to a
// running server one at a time and prints the plates found in each.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Prints a line per image (plates, "(no plates)", a skip or the failure of that image) and,
// for more than one image, the total. Every failure is a line: it never throws for a server
// that cannot be reached, an error status or an unreadable file.
void cmd_server_detect(const ServerArgs& args, std::ostream& out);

// The paths of `arguments` in order: the matches of each glob(3) pattern as the directory
// lists them, else the argument itself when something of that name exists, else the line
// "Warning: <argument> not found, skipping" on `out`. Duplicates stay.
[[nodiscard]] std::vector<std::string> collect_detect_paths(
    const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace tavrin::cli
