// Test helper: a fresh temporary directory, removed with everything in it when the owner
// goes away; plus whole-file read and write for fixtures.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavrin::testing {

class TempDir {
 public:
  // `prefix` names the directory; `parent` defaults to the system's temporary directory.
  explicit TempDir(const std::string& prefix = "tavrin-test",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A memory-backed parent for temporary directories where there is one, so that tests
// that sync files do not wait on a slow disk.
inline std::filesystem::path fast_scratch_root() {
  const std::filesystem::path shm = "/dev/shm";
  if (access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tavrin::testing
