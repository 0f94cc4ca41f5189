#include "recognition/image_decoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <opencv2/imgcodecs.hpp>

#include "core/errors.hpp"
#include "core/unique_fd.hpp"
#include "recognition/image_header.hpp"
#include "recognition/image_limits.hpp"
#include "recognition/jpeg_damage.hpp"

namespace tavrin {
namespace {

constexpr const char* kFailed = "Failed to load image";

}  // namespace

std::vector<unsigned char> read_image_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a pipe that nobody writes to returns at once.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    throw ValueError(kFailed);
  }
  if (!S_ISREG(status.st_mode)) throw ValueError(std::string(kFailed) + ": not a regular file");
  check_image_file_bytes(static_cast<std::uint64_t>(status.st_size));

  // The size read is capped as well: the file may grow while it is read.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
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
  if (!size) throw ValueError(kFailed);
  check_image_pixels(size->width, size->height);

  DecodedImage image;
  try {
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<unsigned char*>(bytes.data()));
    image.bgr = cv::imdecode(encoded, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    throw ValueError(kFailed);
  }
  if (image.bgr.empty()) throw ValueError(kFailed);
  image.damaged = size->jpeg && jpeg_data_damaged(bytes);
  return image;
}

DecodedImage load_image_file(const std::filesystem::path& path) {
  return decode_image(read_image_file(path));
}

}  // namespace tavrin
