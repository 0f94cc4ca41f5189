/*
 * Looks up an executable by name in the PATH directories, and tells from a file's mode bits
 * whether its group or others may write to it. Both use stat and so judge the target of a link.
 */
#include "core/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tavrin {
namespace {

// Directories usually carry execute bits too, so access alone would accept them; the regular file
// test rules them out.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* variable = std::getenv("PATH");
  std::string_view rest = variable != nullptr ? variable : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const std::filesystem::path candidate =
        (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / name;
    if (is_executable_file(candidate)) return candidate;
    // Tested after the candidate, so the last entry, which has no colon behind it, is searched as
    // well: "/a::/b" tries /a, then ".", then /b.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

bool writable_by_others(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace tavrin
