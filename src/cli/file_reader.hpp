// Reading a file the server commands were pointed at (an image to send, the server log),
// whole or by ranges, with the system's reason in every error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/unique_fd.hpp"

namespace tavrin::cli {

// An open file, read-only. Every failure throws OSError "<reason>: <path>".
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  [[nodiscard]] off_t size() const;
  // Up to `length` bytes from `offset`; fewer only at the end of the file.
  [[nodiscard]] std::string read_at(off_t offset, std::size_t length) const;
  // Everything from the start to the end, however long the file has grown.
  [[nodiscard]] std::string read_all() const;

 private:
  [[noreturn]] void fail() const;
  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace tavrin::cli
