/*
 * Turns a pair of sizes into the table of integer weights that a one-axis bilinear resize sums
 * with. axis_weights computes each window in doubles, normalises it and rounds it to fixed point.
 * fix_window_length can then even out the windows, relying on the zeros left behind each one.
 */
#include "recognition/bilinear_weights.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::bilinear {
namespace {

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

}  // namespace

AxisWeights axis_weights(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Shrinking widens the triangle by the scale, so 1280 to 640 gives support 2 and 5 taps;
  // enlarging keeps support 1 and 3 taps.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 1.0 * filter_scale;
  AxisWeights axis;
  axis.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(static_cast<std::size_t>(out_size) * axis.taps, 0);
  std::vector<double> w(axis.taps);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const double inverse_scale = 1.0 / filter_scale;
    // Truncating casts, not lround: the window edges must fall exactly where the image
    // library puts them.
    const int first = std::max(static_cast<int>(center - support + 0.5), 0);       // NOLINT
    const int last = std::min(static_cast<int>(center + support + 0.5), in_size);  // NOLINT
    const int count = last - first;
    double total = 0.0;
    for (int t = 0; t < count; ++t) {
      w[t] = triangle((t + first - center + 0.5) * inverse_scale);
      total += w[t];
    }
    for (int t = 0; t < count; ++t) {
      // Windows cut at an edge are normalised too: for 1280 to 640, position 0 has 0.75, 0.75 and
      // 0.25, each divided by 1.75.
      double v = total != 0.0 ? w[t] / total : w[t];
      v *= static_cast<double>(1 << kPrecisionBits);
      axis.weights[static_cast<std::size_t>(i) * axis.taps + t] =
          static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
    axis.first[i] = first;
    axis.count[i] = count;
  }
  return axis;
}

bool fix_window_length(AxisWeights& axis, int in_size) {
  const int length =
      axis.count.empty() ? 0 : *std::max_element(axis.count.begin(), axis.count.end());
  if (length > in_size) return false;
  for (std::size_t i = 0; i < axis.first.size(); ++i) {
    const int shift = axis.first[i] + length - in_size;
    if (shift > 0) {
      std::int32_t* k = &axis.weights[i * axis.taps];
      // The ranges can overlap, so the copy runs from the back. As first + count never exceeds
      // in_size, the shifted weights still end within length.
      std::copy_backward(k, k + axis.count[i], k + axis.count[i] + shift);
      std::fill(k, k + shift, 0);
      axis.first[i] -= shift;
    }
    axis.count[i] = length;
  }
  return true;
}

}  // namespace tavrin::bilinear
