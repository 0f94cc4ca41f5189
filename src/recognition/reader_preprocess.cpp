#include "recognition/reader_preprocess.hpp"

#include <cstdint>

#include "core/errors.hpp"
#include "recognition/bilinear_resize.hpp"

namespace tavrin::reader {

std::vector<float> preprocess_batch(std::span<const cv::Mat> crops, int height, int width) {
  const auto plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  std::vector<float> tensor(crops.size() * 3 * plane, 0.0F);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const cv::Mat& crop = crops[i];
    if (crop.empty() || crop.type() != CV_8UC3) {
      throw ValueError("Plate image must be a non-empty 8-bit picture with 3 channels");
    }
    const cv::Mat resized = resize_bilinear(crop, width, height);
    float* red = tensor.data() + i * 3 * plane;
    float* green = red + plane;
    float* blue = green + plane;
    for (int y = 0; y < height; ++y) {
      const auto* pixel = resized.ptr<std::uint8_t>(y);
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x, pixel += 3) {
        const std::size_t at = row + static_cast<std::size_t>(x);
        blue[at] = static_cast<float>(pixel[0]) / 255.0F;
        green[at] = static_cast<float>(pixel[1]) / 255.0F;
        red[at] = static_cast<float>(pixel[2]) / 255.0F;
      }
    }
  }
  return tensor;
}

}  // namespace tavrin::reader
