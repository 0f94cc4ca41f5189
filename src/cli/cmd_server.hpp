// `tv-anpr server`: its help, and the dispatch of each subcommand: the lifecycle ones,
// `token`, `status`, `list`, `logs`, and the calls to a running server.
#pragma once

#include <ostream>
#include <string>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Runs the subcommand of `args`; returns the exit status: 0, or 1 when a start, stop,
// restart or upgrade failed. A refused --host, a server that cannot be reached and the
// lifecycle's own refusals ("already running", nothing to stop) are lines with status 0.
// Errors of the lifecycle, the configuration, the log file or `tail` propagate.
[[nodiscard]] int cmd_server(const ServerArgs& args, std::ostream& out);

// Whether --host holds a port number typed as a host: digits only once blanks at both ends
// are removed. Empty text and an absent value pass.
[[nodiscard]] bool host_looks_like_port(const std::optional<std::string>& host);

// `host` as a quoted text: 'host', with tab, carriage return and line feed written as \t,
// \r, \n and other control characters as \xHH.
[[nodiscard]] std::string quoted_host(const std::string& host);

}  // namespace tavrin::cli
