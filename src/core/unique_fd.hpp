// Sole owner of an open file descriptor: closed when the owner goes.
//
//   UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (!file) throw ...;
//   ::read(file.get(), buffer, size);
//   if (file.close() != 0) ...;   // a close that can fail (delayed write errors) is reported
#pragma once

#include <unistd.h>

#include <utility>

namespace tavrin {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now and returns what close returned (-1 with errno set on failure).
  [[nodiscard]] int close() noexcept { return fd_ >= 0 ? ::close(release()) : 0; }

 private:
  int fd_;
};

}  // namespace tavrin
