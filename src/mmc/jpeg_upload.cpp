#include "mmc/jpeg_upload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <span>
#include <vector>

#include "codecs/image_codecs.hpp"
#include "core/errors.hpp"
#include "recognition/image_decoding.hpp"

namespace tavrin::mmc {
namespace {

// Each side times `ratio`, truncated (in double precision, so a side may end one pixel
// short of the exact product), at least `minimum`.
cv::Mat scaled(const cv::Mat& picture, double ratio, int minimum) {
  const int width = std::max(minimum, static_cast<int>(picture.cols * ratio));
  const int height = std::max(minimum, static_cast<int>(picture.rows * ratio));
  cv::Mat resized;
  cv::resize(picture, resized, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
  return resized;
}

cv::Mat as_bgr(const cv::Mat& picture) {
  if (picture.empty() || picture.depth() != CV_8U) throw ValueError("Invalid image");
  cv::Mat bgr;
  switch (picture.channels()) {
    case 1:
      cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
      return bgr;
    case 3:
      return picture;
    case 4:
      cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
      return bgr;
    default:
      throw ValueError("Invalid image");
  }
}

std::string sized_jpeg(const cv::Mat& picture) {
  cv::Mat image = as_bgr(picture);
  if (std::max(image.cols, image.rows) > kLongSide) {
    image = scaled(image, static_cast<double>(kLongSide) / std::max(image.cols, image.rows), 0);
  }
  std::string first = jpeg_encode(image, kStartQuality);
  if (first.size() <= kTargetBytes) return first;

  int low = kLowestQuality;
  int high = kStartQuality;
  std::string best = jpeg_encode(image, kLowestQuality);
  while (low <= high) {
    const int middle = (low + high) / 2;
    std::string candidate = jpeg_encode(image, middle);
    if (candidate.size() > kTargetBytes) {
      high = middle - 1;
    } else {
      best = std::move(candidate);
      low = middle + 1;
    }
  }
  if (best.size() <= kTargetBytes) return best;

  const double ratio =
      std::sqrt(static_cast<double>(kTargetBytes) / std::max<std::size_t>(1, best.size())) * 0.9;
  const cv::Mat shrunk = scaled(image, ratio, 1);
  std::string last = jpeg_encode(shrunk, kStartQuality);
  if (last.size() > kTargetBytes) last = jpeg_encode(shrunk, kLowestQuality);
  return last;
}

}  // namespace

std::string jpeg_encode(const cv::Mat& bgr, int quality) {
  const std::vector<unsigned char> buffer = codecs::encode_picture(".jpg", bgr, quality);
  if (buffer.empty()) throw RuntimeError("JPEG encoding failed");
  return {buffer.begin(), buffer.end()};
}

std::string to_jpeg_bytes(std::string_view encoded) {
  if (encoded.size() <= static_cast<std::size_t>(kPassThroughBytes)) return std::string(encoded);
  if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return "";
  try {
    // Decoded as every image from outside is: a picture past the pixel limit is refused
    // from its header, before any memory is taken for it.
    const std::span bytes(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
    return sized_jpeg(decode_image(bytes).bgr);
  } catch (...) {
    return "";
  }
}

std::string to_jpeg_bytes(const cv::Mat& picture) {
  try {
    return sized_jpeg(picture);
  } catch (...) {
    return "";
  }
}

}  // namespace tavrin::mmc
