// Whole-file reads and crash-safe whole-file writes for the small files of the configuration
// directory (settings file, API token). A write goes to a temporary file beside the target
// and is renamed over it, so a reader meets the old file or the new one, never a partial one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::server_config::detail {

// Throws OSError with the text "<reason>: '<path>'" for the error number.
[[noreturn]] void throw_os_error(int error_number, const std::filesystem::path& path);

// The most that read_file takes from one of the directory's files: the settings file and
// the token are a few hundred bytes, so anything near this is no such file.
inline constexpr std::size_t kMaxSmallFileBytes = 65536;

// Reads the whole file as bytes, at most kMaxSmallFileBytes of it; opening never waits on a
// pipe. Throws OSError ("<reason>: '<path>'") when the file cannot be opened or read
// (missing, no permission, a directory, ...), ValueError when it holds more than that.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Creates the directory with all missing parents, each owner-only (mode 700); an existing
// directory is fine and keeps its mode. Throws OSError when that fails.
void make_directories(const std::filesystem::path& directory);

// Takes the group's and others' permission bits away from the regular file at `path` (a
// secret that other users could read); a missing file or one without such bits is left
// alone. Throws OSError naming `what` and the path when the bits cannot be changed.
void make_owner_only(const std::filesystem::path& path, std::string_view what);

struct AtomicWriteOptions {
  // true: permission bits 600 from the moment the file exists (secrets), or the replaced
  // file's bits when those are stricter; false: a new file gets 666 less the umask, a
  // replaced file keeps the bits it had. A replaced file keeps its owner and group where
  // the process may set them.
  bool owner_only = false;
  // true: when the target is a symbolic link to a file, that file is replaced and the link
  // kept; false: the link itself is replaced by the new file.
  bool follow_symlink = false;
  // true: an existing target is left as it is and nothing is written.
  bool keep_existing = false;
};

// Writes `content` to `path` through a temporary file in the same directory, synced to disk
// before it takes the target's name. The directory must exist. Returns false only when
// `keep_existing` left an existing file alone. Throws OSError; on failure the target is
// untouched and the temporary file removed. Thread-safe; concurrent writers: the last wins.
bool write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           const AtomicWriteOptions& options);

}  // namespace tavrin::server_config::detail
