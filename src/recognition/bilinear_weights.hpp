// The filter weights of the Pillow-exact bilinear resize, for one axis: which source
// positions feed each output position and with what 22-bit fixed-point weight. Shared by the
// reference resize and by the fused resize that writes the models' float planes.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::bilinear {

// Weights are fixed-point with this many fractional bits: 8-bit samples times weights
// summed over the support still fit in 32 bits.
inline constexpr int kPrecisionBits = 32 - 8 - 2;
inline constexpr std::int32_t kHalf = std::int32_t{1} << (kPrecisionBits - 1);

// For output position i, `count[i]` source positions from `first[i]`, with weights
// `weights[i * taps .. i * taps + count[i])`; weights past count[i] are zero.
struct AxisWeights {
  int taps = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;
};

// The weights for resampling `in_size` positions to `out_size` (both at least 1), with the
// image library's arithmetic step for step so that the rounding matches.
[[nodiscard]] AxisWeights axis_weights(int in_size, int out_size);

// Gives every output position the same window length, the longest count: windows that
// would run past the end start earlier, with zero weights in front (zero weights add
// nothing, so the sums stay exact). Returns false, leaving `axis` as it was, when that
// length exceeds `in_size`.
bool fix_window_length(AxisWeights& axis, int in_size);

// A fixed-point sum as an 8-bit level.
[[nodiscard]] inline std::uint8_t clip8(std::int32_t sum) {
  if (sum >= (std::int32_t{1} << kPrecisionBits << 8)) return 255;
  if (sum <= 0) return 0;
  return static_cast<std::uint8_t>(sum >> kPrecisionBits);
}

}  // namespace tavrin::bilinear
