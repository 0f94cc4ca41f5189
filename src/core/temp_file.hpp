// The temporary file a downloaded or rewritten file goes to before it is put in place. It
// is created exclusively (never through a planted file or link) and removed again unless it
// was renamed over its target.
#pragma once

#include <filesystem>
#include <span>

namespace tavrin {

class ExclusiveTempFile {
 public:
  // Creates `path` for writing with O_EXCL and O_NOFOLLOW. A stale entry under that name
  // (left by a killed process whose id we now carry, or planted there) is unlinked first;
  // it is never opened or followed. Throws OSError.
  explicit ExclusiveTempFile(std::filesystem::path path);
  ExclusiveTempFile(const ExclusiveTempFile&) = delete;
  ExclusiveTempFile& operator=(const ExclusiveTempFile&) = delete;
  // Removes the file unless it was committed; errors are ignored.
  ~ExclusiveTempFile();

  // Appends all of `data`. Throws OSError.
  void write(std::span<const char> data);
  // Closes the file and renames it over `target` in one atomic step. Throws OSError.
  void commit_as(const std::filesystem::path& target);

  // Where the file stands until it is committed; what was written is readable there.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  void close_descriptor();

  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace tavrin
