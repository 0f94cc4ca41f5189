#include "recognition/reader_preprocess.hpp"

#include "core/errors.hpp"
#include "recognition/bilinear_planes.hpp"

namespace tavrin::reader {

std::vector<float> preprocess_batch(std::span<const cv::Mat> crops, int height, int width) {
  const auto plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  for (const cv::Mat& crop : crops) {
    if (crop.empty() || crop.type() != CV_8UC3) {
      throw ValueError("Plate image must be a non-empty 8-bit picture with 3 channels");
    }
  }
  // Every value is written below, but a vector has no way to skip the zero fill.
  std::vector<float> tensor(crops.size() * 3 * plane);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    resize_bilinear_rgb_planes(crops[i], width, height,
                               std::span<float>(tensor).subspan(i * 3 * plane, 3 * plane));
  }
  return tensor;
}

}  // namespace tavrin::reader
