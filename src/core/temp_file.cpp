/*
 * Writes a file under a temporary path and moves it into place by rename, with the object owning
 * both the descriptor and the file on disk. The order is to construct, write as often as needed,
 * then call commit_as once, after which the descriptor is gone.
 */
#include "core/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/errors.hpp"

namespace tavrin {
namespace {

int open_exclusive(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

[[noreturn]] void throw_os_error(const std::string& what, const std::filesystem::path& path) {
  throw OSError(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

ExclusiveTempFile::ExclusiveTempFile(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = open_exclusive(path_);
  // There is one retry only: if another entry appears between the removal and the second open,
  // O_EXCL fails again and the constructor throws.
  if (fd_ < 0 && errno == EEXIST) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);  // unlinks a link itself, never its target
    fd_ = open_exclusive(path_);
  }
  if (fd_ < 0) throw_os_error("Cannot create", path_);
}

ExclusiveTempFile::~ExclusiveTempFile() {
  close_descriptor();
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

void ExclusiveTempFile::write(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Cannot write", path_);
    }
    // write may accept fewer bytes than offered, so the rest goes round again.
    data = data.subspan(static_cast<std::size_t>(written));
  }
}

void ExclusiveTempFile::commit_as(const std::filesystem::path& target) {
  // The member is cleared before closing so that the destructor cannot close the same number again
  // after a failure; by then it might belong to another file.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw_os_error("Cannot write", path_);
  if (::rename(path_.c_str(), target.c_str()) != 0) throw_os_error("Cannot rename", path_);
  // Set only after the rename, so a failure in either step leaves the destructor to delete the
  // temporary file.
  committed_ = true;
}

void ExclusiveTempFile::close_descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tavrin
