// The row loops of the fused resize (bilinear_planes.cpp): the horizontal pass of one
// blue-green-red source row into three 8-bit planar rows, and the vertical pass of a few such
// rows into one row of level / 255 floats. Portable versions, and AVX2, AVX-512 (vertical) and
// AVX-512 VBMI/VNNI (horizontal) versions picked at run time; all give the same bits as the
// reference resize.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "recognition/bilinear_weights.hpp"

namespace tavrin::bilinear {

// The horizontal pass's weights for one (source width, target width) pair.
struct HorizontalWeights {
  AxisWeights axis;
  // Every window has the same length count[0] (see fix_window_length). The AVX2 loop reads
  // only windows laid out below; without them it runs the portable loop.
  bool fixed = false;
  // For the AVX2 loop: groups of four taps per window, the weights split into high and low
  // 11-bit halves and laid out as the loop reads them, and the output pixels [0, vector_end)
  // it reads straight from the row, their windows starting at byte vector_offsets[x].
  int tap_groups = 0;
  int vector_end = 0;
  std::vector<std::int32_t> vector_weights;
  std::vector<int> vector_offsets;
  // The last eight output pixels, whose reads would run past the row's end, go through the
  // AVX2 loop too, on a padded copy of the row's end from pixel `tail_source`, with windows
  // starting at bytes `tail_offsets` there (tail_begin == out_width when they do not).
  static constexpr int kTailBytes = 240;
  int tail_begin = 0;
  int tail_source = 0;
  int in_width = 0;
  std::array<int, 8> tail_offsets{};

  // For the VBMI/VNNI loop (empty when it cannot run): blocks of kBlock output pixels, each
  // reading at most 256 bytes of the row from byte block_base[b]; the last block may overlap
  // the one before it. Per block and group of four taps: for each channel a byte permutation
  // that puts a lane's four tap levels side by side, then the weights as three signed
  // base-256 digits (low, middle, high), four taps to a lane. Only laid out when no sum can
  // leave 0..255 (weights not negative and not too large), so that no clipping is needed.
  static constexpr int kBlock = 16;
  int vnni_groups = 0;
  bool vnni_wide = false;  // some block reads more than 128 bytes (at most 256)
  std::vector<int> block_x;
  std::vector<int> block_base;
  std::vector<std::uint8_t> block_indices;
  std::vector<std::int8_t> block_digits;
  // Per block: 1 when all its weights are multiples of 2^16, so that only the high digits
  // count (shrinking by a power of two gives such weights away from the edges).
  std::vector<std::uint8_t> block_high_only;
};

// Computes the weights for resampling rows of `in_width` pixels to `out_width`; the layouts
// of the AVX2 and VBMI/VNNI loops are added by the lay_out functions below, where wanted.
[[nodiscard]] HorizontalWeights horizontal_weights(int in_width, int out_width);

// Fills the AVX2 layout (fixed window length, AVX2 processor); leaves it empty otherwise.
void lay_out_avx2_weights(HorizontalWeights& weights);

// Whether this processor runs the AVX2 loops (AVX2 and FMA), and the AVX-512 one (AVX-512F
// besides).
[[nodiscard]] bool avx2_rows_usable();
[[nodiscard]] bool avx512_rows_usable();
[[nodiscard]] bool vnni_rows_usable();

// Fills the VBMI/VNNI layout of `weights` (fixed window length) when every block's reads fit
// in 256 bytes and no sum needs clipping; leaves it empty otherwise.
void lay_out_vnni_weights(HorizontalWeights& weights);

// Whether every output of `axis` is a sum that stays in 0..255 without clipping, from at most
// four rows: what the VBMI/VNNI vertical loop needs.
[[nodiscard]] bool vnni_vertical_usable(const AxisWeights& axis);

// The VBMI/VNNI loops keep the last four horizontally resampled rows interleaved: for each
// channel, out_width groups of four bytes, byte `row % 4` of group x being pixel x of `row`.
// The vertical loop then weighs the four rows of a group at once, with the digits that
// vnni_row_digits packs for one output row (zero for the rows outside its window).
[[nodiscard]] std::array<std::int32_t, 3> vnni_row_digits(const std::int32_t* weights, int first,
                                                          int count);

// Resamples output pixels [x_begin, x_end) of one interleaved blue-green-red row into the
// planar rows `blue`, `green` and `red`. The AVX2 version does pixels [0, out_width).
void horizontal_pixels(const std::uint8_t* in, const HorizontalWeights& weights, int x_begin,
                       int x_end, std::uint8_t* blue, std::uint8_t* green, std::uint8_t* red);
void horizontal_row_avx2(const std::uint8_t* in, const HorizontalWeights& weights, int out_width,
                         std::uint8_t* blue, std::uint8_t* green, std::uint8_t* red);
// The VBMI/VNNI version resamples all output pixels of a row of weights.in_width pixels into
// byte `slot` of the interleaved rows `quads` (channels blue, green, red one after the other);
// it needs the layout above (block_x not empty).
void horizontal_row_vnni(const std::uint8_t* in, const HorizontalWeights& weights,
                         std::uint8_t* quads, int slot);

// Sums columns [begin, end) of `count` rows of levels with fixed-point `weights`, clips to
// 8 bits and writes level / 255 (the IEEE single-precision quotient) to the same columns of
// `out`. The AVX-512 and AVX2 versions do columns [0, width).
void vertical_unit_columns(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                           int begin, int end, float* out);
void vertical_unit_row_avx512(const std::uint8_t* const* rows, const std::int32_t* weights,
                              int count, int width, float* out);
void vertical_unit_row_avx2(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                            int width, float* out);
// The VBMI/VNNI version: columns [0, width) of one channel's interleaved rows `quads`.
// `streaming`: the floats go straight to memory, past the caches (for outputs too large to
// stay there); streamed_stores_done() must follow before anything reads them.
void vertical_unit_row_vnni(const std::uint8_t* quads, const std::array<std::int32_t, 3>& digits,
                            int width, float* out, bool streaming);
void streamed_stores_done();

}  // namespace tavrin::bilinear
