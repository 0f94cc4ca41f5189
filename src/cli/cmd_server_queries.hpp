// `tv-anpr server health`, `server mmc` and `server region`: a running server's health
// report, its make/model/colour status and quota, and its default region (shown or
// changed). Every failure is printed as a line; none of them throws for it.
#pragma once

#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

void cmd_server_health(const ServerArgs& args, std::ostream& out);
void cmd_server_mmc(const ServerArgs& args, std::ostream& out);
void cmd_server_region(const ServerArgs& args, std::ostream& out);

}  // namespace tavrin::cli
