/*
 * Reads a file by ranges through pread, which leaves the descriptor's own position alone, so each
 * read names its offset and does not affect the next.
 */
#include "cli/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.hpp"

namespace tavrin::cli {

FileReader::FileReader(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) fail();
}

// errno must still be that of the failed call, so nothing may run between the failure and this.
void FileReader::fail() const {
  throw OSError(std::string(std::strerror(errno)) + ": " + path_.string());
}

off_t FileReader::size() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) fail();
  return info.st_size;
}

std::string FileReader::read_at(off_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  // pread may return less than asked, so the loop goes on until the range is full or 0 marks the
  // end.
  while (done < length) {
    const ssize_t got =
        ::pread(fd_.get(), bytes.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail();
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::string FileReader::read_all() const {
  constexpr std::size_t kBlock = 1 << 16;
  std::string content;
  for (;;) {
    std::string block = read_at(static_cast<off_t>(content.size()), kBlock);
    content += block;
    // A short block means the end; a file of exactly 65536 bytes takes a second, empty read.
    if (block.size() < kBlock) return content;
  }
}

}  // namespace tavrin::cli
