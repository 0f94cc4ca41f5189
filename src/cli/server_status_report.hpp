// The report of `tv-anpr server status` on a running server: its health figures, its
// make/model/colour quota and a version check against the installed package, from two
// requests without the API token (5 s each).
#pragma once

#include <ostream>
#include <string>

namespace tavrin::cli {

// Prints the report lines for the server at `url` ("http://host:port"). A failed health
// request (no answer, an error status, a body that is not a JSON object) ends the report
// without a line; a failed quota request prints "  MMC:      Available (quota unknown)".
// Never throws.
void print_server_report(const std::string& url, const std::string& installed_version,
                         std::ostream& out);

}  // namespace tavrin::cli
