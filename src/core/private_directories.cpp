/*
 * Makes a folder and its missing parents in two passes: stat climbs from the wanted folder to the
 * nearest existing ancestor, then mkdir works back down so that each parent exists before its
 * child. The throwing overload wraps the one that reports through an error code.
 */
#include "core/private_directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnly = 0700;

bool is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool create_private_directories(const fs::path& directory, std::error_code& error) noexcept {
  error.clear();
  try {
    // The missing folders, innermost first, up to the first one that exists.
    std::vector<fs::path> missing;
    for (fs::path current = directory; !current.empty(); current = current.parent_path()) {
      struct stat status {};
      if (::stat(current.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) error = std::make_error_code(std::errc::not_a_directory);
        break;
      }
      // Only ENOENT means missing. Another failure, such as EACCES, ends the climb before anything
      // has been created.
      if (errno != ENOENT) {
        error.assign(errno, std::generic_category());
        break;
      }
      missing.push_back(current);
      // The root is its own parent, so without this the climb would not end there; a relative path
      // ends by becoming empty.
      if (current.parent_path() == current) break;
    }
    if (error) return false;
    // mkdir's mode is reduced by the umask only, so 700 can never come out wider.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), kOwnerOnly) == 0) continue;
      const int failure = errno;
      // EEXIST is fine for a folder made by another process since the first pass. It also occurs
      // when the path ends in a slash, since "a/b/" puts both "a/b/" and "a/b" in the list.
      if (failure == EEXIST && is_folder(*it)) continue;
      error.assign(failure, std::generic_category());
      return false;
    }
    return !missing.empty();
  } catch (const std::bad_alloc&) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
}

bool create_private_directories(const fs::path& directory) {
  std::error_code error;
  const bool created = create_private_directories(directory, error);
  if (error) throw fs::filesystem_error("cannot create directory", directory, error);
  return created;
}

}  // namespace tavrin
