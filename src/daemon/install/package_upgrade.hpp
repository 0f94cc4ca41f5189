// Installing the newest release into an installation (<root>/versions/<version>/ and the
// link <root>/current): the archive is fetched and its SHA-256 checked, extracted confined to
// a scratch folder beside the versions, renamed into versions/<version>, and "current" is
// swapped to it in one rename. The previous version stays.
//
//   int status = upgrade_installation(root, "/srv/releases", std::cout, std::cerr);
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace tavrin::daemon {

// Returns the installer's exit status: 0 when installed or already at the newest version,
// 1 with the reason on `err` otherwise (the installation is then as it was).
int upgrade_installation(const std::filesystem::path& root, const std::string& source,
                         std::ostream& out, std::ostream& err);

}  // namespace tavrin::daemon
