// An installation: <root>/versions/<version>/ (bin/, lib/, share/tavrin-anpr/VERSION) for
// each installed version and the symbolic link <root>/current naming the one in use.
//
//   if (auto root = installation_root()) version = read_version_file(*root / "current");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::daemon {

// The folder of this program (/proc/self/exe); empty when it cannot be read.
[[nodiscard]] std::filesystem::path own_program_dir();

// The installation root when this program runs from <root>/versions/<version>/bin.
[[nodiscard]] std::optional<std::filesystem::path> installation_root();

// The first line of <version_dir>/share/tavrin-anpr/VERSION without surrounding white space;
// "unknown" when it cannot be read or is empty.
[[nodiscard]] std::string read_version_file(const std::filesystem::path& version_dir);

}  // namespace tavrin::daemon
