/*
 * Joins the fixed program name and kVersion into one line and prints it.
 */
#include "cli/cmd_version.hpp"

#include "core/version.hpp"

namespace tavrin::cli {

std::string version_line() { return std::string("Tavrin ANPR CLI v") + kVersion; }

void cmd_version(const ParsedArgs& /*args*/, std::ostream& out) { out << version_line() << "\n"; }

}  // namespace tavrin::cli
