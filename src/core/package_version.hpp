// The version of the copy of the toolkit a program belongs to: the text of
// share/tavrin-anpr/VERSION beside the program's bin/ folder, which an installation carries
// per version, else the version this program was built as.
//
//   std::string shown = tavrin::package_version();  // "4.0.0"
#pragma once

#include <filesystem>
#include <string>

namespace tavrin {

// The folder of the running program (/proc/self/exe, links resolved); empty when unknown.
[[nodiscard]] std::filesystem::path own_program_dir();

// The first line of <prefix>/share/tavrin-anpr/VERSION without surrounding white space;
// "unknown" when it cannot be read or is empty.
[[nodiscard]] std::string read_version_file(const std::filesystem::path& prefix);

// read_version_file of the program's prefix when that file exists, else kVersion.
[[nodiscard]] std::string package_version();

}  // namespace tavrin
