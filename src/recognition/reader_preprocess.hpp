// Turns plate crops into the reader model's input: every crop resized to the model's size
// with the shared bilinear filter, reordered from blue-green-red to red-green-blue, scaled
// to 0..1 and laid out channels first, all crops in one tensor.
//
//   std::vector<float> input = tavrin::reader::preprocess_batch(crops, 48, 192);
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

namespace tavrin::reader {

// Returns a float32 tensor (N, 3, height, width), row-major, N = crops.size(). The
// configuration's mean and std are not applied. Throws ValueError for a crop that is
// empty or not 8-bit with 3 channels. Thread-safe.
[[nodiscard]] std::vector<float> preprocess_batch(std::span<const cv::Mat> crops, int height,
                                                  int width);

// The same into `tensor`, which must hold exactly N * 3 * height * width values (every one is
// written, so it need not be initialised). Throws ValueError as above, or for another size.
void preprocess_batch(std::span<const cv::Mat> crops, int height, int width,
                      std::span<float> tensor);

}  // namespace tavrin::reader
