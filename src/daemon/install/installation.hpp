// An installation: <root>/versions/<version>/ (bin/, lib/, share/tavrin-anpr/VERSION) for
// each installed version and the symbolic link <root>/current naming the one in use.
//
//   if (auto root = installation_root()) version = read_version_file(*root / "current");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/package_version.hpp"

namespace tavrin::daemon {

// The installation root when this program runs from <root>/versions/<version>/bin.
[[nodiscard]] std::optional<std::filesystem::path> installation_root();

}  // namespace tavrin::daemon
