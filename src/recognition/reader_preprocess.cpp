/*
 * Validates a batch of crops, then writes each one as three float planes into one contiguous
 * tensor; the allocating overload only sizes the buffer for the other.
 */
#include "recognition/reader_preprocess.hpp"

#include <string>

#include "core/errors.hpp"
#include "recognition/bilinear_planes.hpp"

namespace tavrin::reader {

std::vector<float> preprocess_batch(std::span<const cv::Mat> crops, int height, int width) {
  std::vector<float> tensor(crops.size() * 3 * static_cast<std::size_t>(height) *
                            static_cast<std::size_t>(width));
  preprocess_batch(crops, height, width, tensor);
  return tensor;
}

void preprocess_batch(std::span<const cv::Mat> crops, int height, int width,
                      std::span<float> tensor) {
  const auto plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  // All crops are checked before the first write, so a bad one leaves the caller's buffer
  // untouched.
  for (const cv::Mat& crop : crops) {
    if (crop.empty() || crop.type() != CV_8UC3) {
      throw ValueError("Plate image must be a non-empty 8-bit picture with 3 channels");
    }
  }
  if (tensor.size() != crops.size() * 3 * plane) {
    throw ValueError("The reader input must hold " + std::to_string(crops.size()) + " x 3 x " +
                     std::to_string(height) + " x " + std::to_string(width) + " values");
  }
  for (std::size_t i = 0; i < crops.size(); ++i) {
    // Crop i begins at i * 3 * plane: at 48 x 192 a plane is 9216 values, so crop 1 begins at
    // 27648.
    resize_bilinear_rgb_planes(crops[i], width, height, tensor.subspan(i * 3 * plane, 3 * plane));
  }
}

}  // namespace tavrin::reader
