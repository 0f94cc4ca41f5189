// Test helper: sets the process umask for one scope (the permission tests run under umask
// 000, where only the code's own choice of mode keeps files and folders private).
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace tavrin::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of what `path` names (links followed).
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace tavrin::testing
