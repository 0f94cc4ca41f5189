/*
 * Derives the installation root from the running program's own folder:
 * /opt/anpr/versions/4.0.0/bin gives /opt/anpr, a differently shaped path nothing.
 */
#include "daemon/install/installation.hpp"

namespace tavrin::daemon {

std::optional<std::filesystem::path> installation_root() {
  const std::filesystem::path bin = own_program_dir();
  if (bin.filename() != "bin" || bin.parent_path().parent_path().filename() != "versions") {
    return std::nullopt;
  }
  return bin.parent_path().parent_path().parent_path();
}

}  // namespace tavrin::daemon
