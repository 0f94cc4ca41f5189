// `tv-anpr server token`: the local API token (made on first use, or anew with --rotate)
// and a dashboard sign-in link for the configured host and the port of the server that runs
// (the configured port when none does).
#pragma once

#include <ostream>
#include <string>

namespace tavrin::cli {

void cmd_server_token(bool rotate, std::ostream& out);

// The host of the sign-in link for a configured bind host: 127.0.0.1 for a wildcard or
// empty host, an IPv6 address in brackets, anything else unchanged.
[[nodiscard]] std::string sign_in_host(const std::string& configured_host);

}  // namespace tavrin::cli
