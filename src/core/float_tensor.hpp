// A dense row-major tensor of 32-bit floats: the detector's model input (1 x 3 x H x W)
// and its model output (1 x N x 5 or N x 5), independent of the back-end that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace tavrin {

struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;

  // Number of elements the shape describes (1 for a shape of no dimensions).
  [[nodiscard]] std::int64_t shape_elements() const {
    return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
  }
  // The shape as text, e.g. "1x3x640x640".
  [[nodiscard]] std::string shape_text() const {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (i > 0) text += 'x';
      text += std::to_string(shape[i]);
    }
    return text;
  }
};

}  // namespace tavrin
