/*
 * Finds the installation from the running program's real path and reads version files; failures
 * come back as an empty path, nullopt or "unknown", not as exceptions.
 */
#include "daemon/installation.hpp"

#include <fstream>
#include <system_error>

namespace tavrin::daemon {

std::filesystem::path own_program_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::optional<std::filesystem::path> installation_root() {
  const std::filesystem::path bin = own_program_dir();
  // /srv/anpr/versions/4.0.0/bin gives /srv/anpr. The empty path of a failed lookup has no "bin"
  // and ends here too.
  if (bin.filename() != "bin" || bin.parent_path().parent_path().filename() != "versions") {
    return std::nullopt;
  }
  return bin.parent_path().parent_path().parent_path();
}

std::string read_version_file(const std::filesystem::path& version_dir) {
  std::ifstream file(version_dir / "share" / "tavrin-anpr" / "VERSION");
  std::string line;
  if (!std::getline(file, line)) return "unknown";
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "unknown";
  // For " 4.0.0\r" the first kept index is 1 and the last 5, so 5 characters remain.
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace tavrin::daemon
