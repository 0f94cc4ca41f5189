#include "daemon/server_program.hpp"

#include <unistd.h>

#include <system_error>

namespace tavrin::daemon {
namespace {

bool is_program(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

ServerProgram find_server_program() {
  ServerProgram found{.looked_in = own_program_dir()};
  // After an upgrade "current" names the newer version than the one running here.
  if (const auto root = installation_root()) {
    const auto current = *root / "current" / "bin" / kServerProgramName;
    if (is_program(current)) {
      found.program = current;
      return found;
    }
  }
  if (const auto beside = found.looked_in / kServerProgramName; is_program(beside)) {
    found.program = beside;
  }
  return found;
}

}  // namespace tavrin::daemon
