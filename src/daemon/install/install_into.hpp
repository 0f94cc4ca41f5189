// The first installation of a release archive into an upgradable root: versions/<version>/
// and the link current, exactly as an upgrade leaves them, so that `tv-anpr server upgrade`
// works from then on. Tells the user where the programs are and what to put on PATH.
//
//   int status = install_into("/opt/tavrin-anpr", "tavrin-anpr-4.0.0-Linux.tar.gz", std::cout, std::cerr);
#pragma once

#include <filesystem>
#include <ostream>

namespace tavrin::daemon {

// Installs `archive` into `root` (created when missing) and makes it current. When a
// SHA256SUMS file beside the archive lists it, its digest must match. A version already
// current is left as it is. Returns the installer's exit status: 0 when installed, 1 with the
// reason on `err` otherwise (nothing is installed then).
int install_into(const std::filesystem::path& root, const std::filesystem::path& archive,
                 std::ostream& out, std::ostream& err);

}  // namespace tavrin::daemon
