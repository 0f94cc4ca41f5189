/*
 * Finds the version text by taking the parent of the running executable's folder as the prefix and
 * reading a file below it, with the built-in constant as the fallback.
 */
#include "core/package_version.hpp"

#include <fstream>
#include <system_error>

#include "core/version.hpp"

namespace tavrin {
namespace {

std::filesystem::path version_file(const std::filesystem::path& prefix) {
  return prefix / "share" / "tavrin-anpr" / "VERSION";
}

}  // namespace

std::filesystem::path own_program_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::string read_version_file(const std::filesystem::path& prefix) {
  std::ifstream file(version_file(prefix));
  std::string line;
  if (!std::getline(file, line)) return "unknown";
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "unknown";
  // For "  4.0.0\r" the first kept index is 2 and the last is 6, so 5 characters remain.
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string package_version() {
  const std::filesystem::path dir = own_program_dir();
  std::error_code error;
  // Existence is tested apart from reading: a file that exists but is blank gives "unknown", not
  // kVersion. With the error overload a failed test counts as absent instead of throwing.
  if (dir.empty() || !std::filesystem::exists(version_file(dir.parent_path()), error)) {
    return kVersion;
  }
  return read_version_file(dir.parent_path());
}

}  // namespace tavrin
