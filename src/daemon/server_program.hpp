// Where the tavrin-anpr-server program is: the installation's current version when this
// program runs from an installation (<root>/versions/<version>/bin), else beside this program.
//
//   ServerProgram found = find_server_program();
//   if (!found.program) std::cout << "not installed (looked in " << found.looked_in << ")";
#pragma once

#include <filesystem>
#include <optional>

#include "daemon/install/installation.hpp"

namespace tavrin::daemon {

inline constexpr const char* kServerProgramName = "tavrin-anpr-server";

struct ServerProgram {
  std::optional<std::filesystem::path> program{};
  std::filesystem::path looked_in;  // the folder of this program
};

[[nodiscard]] ServerProgram find_server_program();


}  // namespace tavrin::daemon
