#include "recognition/bilinear_rows.hpp"

#include <algorithm>
#include <array>

namespace tavrin::bilinear {
namespace {

// The AVX2 loop multiplies 16-bit pairs, so each weight is split at this bit.
constexpr int kSplitBits = 11;
constexpr std::int32_t kLowMask = (std::int32_t{1} << kSplitBits) - 1;

// Two 16-bit weights in one 32-bit word, as the multiply-add instruction pairs them.
std::int32_t weight_pair(std::int32_t first, std::int32_t second) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(first) |
                                   static_cast<std::uint32_t>(second) << 16);
}

// Appends the weights of output pixels [x_begin, x_begin + 2 * pairs) as
// horizontal_row_avx2 reads them: for each pair of output pixels and each group of four taps,
// four vectors of eight words (high halves of taps 0-1, low halves of taps 0-1, high of 2-3,
// low of 2-3), the first pixel's in the lower four words.
void append_vector_weights(HorizontalWeights& h, int x_begin, int pairs) {
  const AxisWeights& axis = h.axis;
  const int length = axis.count.front();
  const auto tap = [&](int x, int t) {
    return t < length ? axis.weights[static_cast<std::size_t>(x) * axis.taps + t] : 0;
  };
  for (int pair = 0; pair < pairs; ++pair) {
    for (int group = 0; group < h.tap_groups; ++group) {
      for (int half_pair = 0; half_pair < 2; ++half_pair) {
        const int t = 4 * group + 2 * half_pair;
        for (const bool high : {true, false}) {
          for (int lane = 0; lane < 2; ++lane) {
            const int x = x_begin + 2 * pair + lane;
            const auto part = [&](std::int32_t w) { return high ? w >> kSplitBits : w & kLowMask; };
            const std::int32_t word = weight_pair(part(tap(x, t)), part(tap(x, t + 1)));
            h.vector_weights.insert(h.vector_weights.end(), 4, word);
          }
        }
      }
    }
  }
}

void lay_out_vector_weights(HorizontalWeights& h) {
  const int in_width = h.in_width;
  const AxisWeights& axis = h.axis;
  const int out_width = static_cast<int>(axis.first.size());
  h.tap_groups = (axis.count.front() + 3) / 4;
  h.in_width = in_width;
  // A group reads 16 bytes from the start of its four pixels; in the row those must lie in it.
  const auto reads_past = [&](int x) {
    return 3 * (axis.first[x] + 4 * (h.tap_groups - 1)) + 16 > 3 * in_width;
  };
  int safe = 0;
  while (safe < out_width && !reads_past(safe)) ++safe;
  h.vector_end = safe / 8 * 8;
  append_vector_weights(h, 0, h.vector_end / 2);
  for (int x = 0; x < h.vector_end; ++x) h.vector_offsets.push_back(3 * axis.first[x]);
  h.tail_begin = out_width;
  if (h.vector_end < out_width && out_width >= 8) {
    const int begin = out_width - 8;
    const int source = axis.first[begin];
    if (3 * (in_width - source) <= HorizontalWeights::kTailBytes) {
      h.tail_begin = begin;
      h.tail_source = source;
      for (int i = 0; i < 8; ++i) h.tail_offsets[i] = 3 * (axis.first[begin + i] - source);
      append_vector_weights(h, begin, 4);
    }
  }
}

// level / 255 for every 8-bit level, by IEEE division.
const std::array<float, 256>& unit_levels() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> levels{};
    for (int i = 0; i < 256; ++i) levels[i] = static_cast<float>(i) / 255.0F;
    return levels;
  }();
  return table;
}

}  // namespace

HorizontalWeights horizontal_weights(int in_width, int out_width) {
  HorizontalWeights h;
  h.axis = axis_weights(in_width, out_width);
  h.fixed = fix_window_length(h.axis, in_width);
  h.in_width = in_width;
  h.tail_begin = out_width;
  return h;
}

void lay_out_avx2_weights(HorizontalWeights& weights) {
  if (weights.fixed && weights.vector_offsets.empty() && avx2_rows_usable()) {
    lay_out_vector_weights(weights);
  }
}

void horizontal_pixels(const std::uint8_t* in, const HorizontalWeights& weights, int x_begin,
                       int x_end, std::uint8_t* blue, std::uint8_t* green, std::uint8_t* red) {
  const AxisWeights& axis = weights.axis;
  for (int x = x_begin; x < x_end; ++x) {
    const std::int32_t* k = &axis.weights[static_cast<std::size_t>(x) * axis.taps];
    const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(axis.first[x]) * 3;
    std::int32_t b = kHalf;
    std::int32_t g = kHalf;
    std::int32_t r = kHalf;
    for (int t = 0; t < axis.count[x]; ++t, p += 3) {
      b += p[0] * k[t];
      g += p[1] * k[t];
      r += p[2] * k[t];
    }
    blue[x] = clip8(b);
    green[x] = clip8(g);
    red[x] = clip8(r);
  }
}

void vertical_unit_columns(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                           int begin, int end, float* out) {
  const std::array<float, 256>& unit = unit_levels();
  for (int j = begin; j < end; ++j) {
    std::int32_t sum = kHalf;
    for (int t = 0; t < count; ++t) sum += rows[t][j] * weights[t];
    out[j] = unit[clip8(sum)];
  }
}

}  // namespace tavrin::bilinear
