#include "config/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "core/errors.hpp"
#include "core/private_directories.hpp"
#include "core/unique_fd.hpp"

namespace tavrin::server_config::detail {
namespace {

namespace fs = std::filesystem;

// A freshly created temporary file that is removed unless it was given its final name.
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& target, mode_t mode) : fd_(-1) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = target;
      path_ += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
      // O_EXCL and O_NOFOLLOW: never reuse or follow something that is already there.
      const int fd =
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        return;
      }
      if (errno != EEXIST) throw_os_error(errno, target);
    }
    throw_os_error(EEXIST, target);
  }
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] UniqueFd& fd() { return fd_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
  UniqueFd fd_;
};

void write_all(int fd, std::string_view content, const fs::path& target) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, target);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The file that a write to `path` should replace.
fs::path resolve_target(const fs::path& path, bool follow_symlink) {
  if (!follow_symlink) return path;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error)) && fs::exists(path, error)) {
    fs::path resolved = fs::canonical(path, error);
    if (!error) return resolved;
  }
  return path;
}

}  // namespace

void throw_os_error(int error_number, const fs::path& path) {
  throw OSError(std::generic_category().message(error_number) + ": '" + path.string() + "'");
}

std::string read_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw_os_error(errno, path);
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > kMaxSmallFileBytes) {
      throw ValueError("the file holds more than " + std::to_string(kMaxSmallFileBytes) +
                       " bytes: '" + path.string() + "'");
    }
  }
}

void make_directories(const fs::path& directory) {
  if (directory.empty()) return;
  std::error_code error;
  create_private_directories(directory, error);
  if (error) throw_os_error(error.value(), directory);
}

void make_owner_only(const fs::path& path, std::string_view what) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if ((status.st_mode & 077) == 0) return;
  if (::chmod(path.c_str(), status.st_mode & 0700) != 0) {
    throw OSError(std::string(what) + " '" + path.string() +
                  "' can be read by other users and its permissions cannot be changed (" +
                  std::generic_category().message(errno) +
                  "); make it readable by its owner only (chmod 600)");
  }
}

bool write_file_atomically(const fs::path& path, std::string_view content,
                           const AtomicWriteOptions& options) {
  const fs::path target = resolve_target(path, options.follow_symlink);
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (exists && options.keep_existing) return false;

  TemporaryFile temporary(target, options.owner_only ? 0600 : 0666);
  const int fd = temporary.fd().get();
  if (exists && S_ISREG(existing.st_mode) &&
      (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // A replaced file keeps its owner where we may set it (an administrator saving a user's
    // file); elsewhere the writer owns the new file.
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
  }
  if (options.owner_only) {
    // The umask may have taken bits away; the file was created with no more than 600, so a
    // platform that refuses the change leaves it no more open than that. A replaced file
    // that was stricter stays so (its owner can still read it).
    const mode_t mode =
        exists && S_ISREG(existing.st_mode) ? ((existing.st_mode & 0600) | S_IRUSR) : 0600;
    (void)::fchmod(fd, mode);
  } else if (exists && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd, existing.st_mode & 0777) != 0) throw_os_error(errno, target);
  }
  write_all(fd, content, target);
  if (::fsync(fd) != 0) throw_os_error(errno, target);
  if (temporary.fd().close() != 0) throw_os_error(errno, target);

  if (options.keep_existing) {
    // link() never replaces: a file that appeared meanwhile is kept.
    if (::link(temporary.path().c_str(), target.c_str()) == 0) {
      return true;  // the temporary name is removed by its owner
    }
    if (errno == EEXIST) return false;
    // File systems without hard links: check again just before the rename.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throw_os_error(errno, target);
    if (::lstat(target.c_str(), &existing) == 0) return false;
  }
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) throw_os_error(errno, target);
  temporary.release();
  return true;
}

}  // namespace tavrin::server_config::detail
