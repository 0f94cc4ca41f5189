/*
 * Measures and deletes a directory tree through error-code overloads of the filesystem calls, so
 * one stubborn entry does not abort the work. remove_tree takes the size first, then rm_path picks
 * by file type between a single removal and the recursive helper. Both walks treat links as
 * entries in their own right.
 */
#include "mmc/path_removal.hpp"

#include <system_error>

namespace tavrin::mmc {
namespace fs = std::filesystem;

namespace {

// Removes what it can below `dir`, then `dir` itself; entries that resist are passed over.
void remove_tree_leniently(const fs::path& dir) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    std::error_code ignored;
    // is_directory follows links, so without the is_symlink test a link to a directory would have
    // its target emptied.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      remove_tree_leniently(entry);
    } else {
      fs::remove(entry, ignored);
    }
  }
  std::error_code ignored;
  // This deletes only an empty directory, so an entry that stayed also keeps its parents.
  fs::remove(dir, ignored);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const RemovalReport& report) {
  json = {{"removed", report.removed}, {"freed_bytes", report.freed_bytes}, {"dir", report.dir}};
}

std::uintmax_t dir_size(const fs::path& path) {
  // Removal takes a link away and leaves its target, so a link frees nothing and counts 0,
  // the top path included.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) return 0;
  std::uintmax_t total = 0;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    const std::uintmax_t size = it->file_size(entry_error);
    // A failed file_size returns the largest uintmax_t, which would wrap the total if added.
    if (!entry_error) total += size;
  }
  return total;
}

bool rm_path(const fs::path& p) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link still counts as existing and gets
  // removed.
  const fs::file_status status = fs::symlink_status(p, error);
  if (error || !fs::exists(status)) return false;
  if (fs::is_symlink(status) || fs::is_regular_file(status)) return fs::remove(p, error);
  if (fs::is_directory(status)) {
    remove_tree_leniently(p);
    return true;
  }
  return false;
}

RemovalReport remove_tree(const fs::path& dir) {
  RemovalReport report;
  report.dir = dir.string();
  // Must precede rm_path, since afterwards there is nothing left to measure.
  report.freed_bytes = dir_size(dir);
  if (rm_path(dir)) report.removed.push_back(dir.string());
  return report;
}

}  // namespace tavrin::mmc
