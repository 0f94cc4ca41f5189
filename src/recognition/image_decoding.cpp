/*
 * Turns an image file or image bytes into a picture, with the cheap checks first. The file's kind
 * and size are checked before its bytes are read, and the size declared in the header before the
 * decoder runs. Refusals are thrown as ValueError, while a damaged picture is still returned with
 * its flag set.
 */
#include "recognition/image_decoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codecs/image_codecs.hpp"
#include "core/errors.hpp"
#include "core/unique_fd.hpp"
#include "recognition/image_header.hpp"
#include "recognition/image_limits.hpp"

namespace tavrin {
namespace {

constexpr const char* kFailed = "Failed to load image";

}  // namespace

std::vector<unsigned char> read_image_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a pipe that nobody writes to returns at once.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // Asks the open descriptor, not the path, so the file checked is the one read even if the path
  // is replaced meanwhile.
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    throw ValueError(kFailed);
  }
  if (!S_ISREG(status.st_mode)) throw ValueError(std::string(kFailed) + ": not a regular file");
  check_image_file_bytes(static_cast<std::uint64_t>(status.st_size));

  // The size read is capped as well: the file may grow while it is read.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    // The spare byte lets an unchanged file end without growth: 1000 bytes get a buffer of 1001,
    // and the second read returns 0. A full buffer must grow first, since a read of zero bytes
    // would look like the end. At MAX_IMAGE_FILE_BYTES + 1 the check throws, so resizing always
    // adds room.
    if (filled == bytes.size()) {
      check_image_file_bytes(bytes.size());
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, MAX_IMAGE_FILE_BYTES + 1));
    }
    const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ValueError(kFailed);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

DecodedImage decode_image(std::span<const unsigned char> bytes) {
  check_image_file_bytes(bytes.size());
  const auto size = declared_image_size(bytes);
  // No readable size means refusal, so nothing is decoded unchecked.
  if (!size) throw ValueError(kFailed);
  check_image_pixels(size->width, size->height);

  codecs::DecodedPicture picture = codecs::decode_picture(bytes);
  if (picture.bgr.empty()) throw ValueError(kFailed);
  return {std::move(picture.bgr), picture.damaged};
}

DecodedImage load_image_file(const std::filesystem::path& path) {
  return decode_image(read_image_file(path));
}

}  // namespace tavrin
