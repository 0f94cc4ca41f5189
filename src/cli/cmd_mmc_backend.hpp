// `tv-anpr mmc-backend [cloud|local]`: shows the make/model/colour back-end of the server
// configuration, or sets it in the settings file and asks a server running on this machine
// to switch at once (PUT /api/mmc/backend, without the API token).
#pragma once

#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Without a back-end: prints the current one. With one: saves it (and mmc.enabled true) in
// the settings file, then tries the live switch; a server that does not answer, refuses or
// answers something else than JSON gets the no-server line. Throws what loading or saving
// the configuration throws.
void cmd_mmc_backend(const MmcBackendArgs& args, std::ostream& out);

}  // namespace tavrin::cli
