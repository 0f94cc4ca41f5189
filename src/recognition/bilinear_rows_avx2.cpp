// AVX2 versions of the fused resize's row loops. Only these functions are built for AVX2
// (by attribute, not by a file-wide flag, so no shared inline code is); callers check
// avx2_rows_usable() first.
#include <algorithm>
#include <cstring>

#include "recognition/bilinear_rows.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVRIN_AVX2_ROWS 1
#define TAVRIN_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace tavrin::bilinear {

#ifdef TAVRIN_AVX2_ROWS

bool avx2_rows_usable() {
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return usable;
}

namespace {

// One output pixel per 128-bit lane: the weighted sums of its window's blue, green and red
// levels (and a zero), as 32-bit fixed-point values shifted down to levels. GROUPS > 0 fixes
// the number of tap groups, so that the loop unrolls; 0 takes `groups`.
template <int GROUPS>
TAVRIN_AVX2 inline __m256i pixel_pair(const std::uint8_t* in, const int* offset, int groups,
                                      const __m256i*& weights) {
  if constexpr (GROUPS > 0) groups = GROUPS;
  // 16-bit pairs (level of tap 0, level of tap 1) per channel, and of taps 2 and 3.
  const __m256i taps01 = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,
                                          0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i taps23 =
      _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7,
                       -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  __m256i high = _mm256_setzero_si256();
  __m256i low = _mm256_set1_epi32(kHalf);
  for (int group = 0; group < groups; ++group) {
    const std::ptrdiff_t step = std::ptrdiff_t{12} * group;  // bytes of four pixels
    const auto* a = reinterpret_cast<const __m128i*>(in + offset[0] + step);
    const auto* b = reinterpret_cast<const __m128i*>(in + offset[1] + step);
    const __m256i levels =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(a)), _mm_loadu_si128(b), 1);
    const __m256i pairs01 = _mm256_shuffle_epi8(levels, taps01);
    const __m256i pairs23 = _mm256_shuffle_epi8(levels, taps23);
    high = _mm256_add_epi32(high, _mm256_madd_epi16(pairs01, _mm256_loadu_si256(weights)));
    low = _mm256_add_epi32(low, _mm256_madd_epi16(pairs01, _mm256_loadu_si256(weights + 1)));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(pairs23, _mm256_loadu_si256(weights + 2)));
    low = _mm256_add_epi32(low, _mm256_madd_epi16(pairs23, _mm256_loadu_si256(weights + 3)));
    weights += 4;
  }
  // high * 2^11 + low is the exact 32-bit sum of the reference loop.
  const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(high, 11), low);
  return _mm256_srai_epi32(sum, kPrecisionBits);
}

// `pixels` output pixels (a multiple of 8), eight at a time, with windows starting at byte
// `offset` of `in` and weights from `w`.
template <int GROUPS>
TAVRIN_AVX2 void horizontal_vector_pixels(const std::uint8_t* in, const int* offset,
                                          const __m256i* w, int groups, int pixels,
                                          std::uint8_t* blue, std::uint8_t* green,
                                          std::uint8_t* red) {
  // Gathers each channel's bytes after the two packs below.
  const __m256i by_channel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  for (int x = 0; x < pixels; x += 8) {
    // Lanes hold pixels (0, 1), (2, 3), (4, 5), (6, 7).
    const __m256i p01 = pixel_pair<GROUPS>(in, offset + x, groups, w);
    const __m256i p23 = pixel_pair<GROUPS>(in, offset + x + 2, groups, w);
    const __m256i p45 = pixel_pair<GROUPS>(in, offset + x + 4, groups, w);
    const __m256i p67 = pixel_pair<GROUPS>(in, offset + x + 6, groups, w);
    // Saturating packs clip to 0..255, as clip8 does. Lower lane: pixels 0 2 4 6, upper
    // lane: 1 3 5 7, four bytes (b g r 0) each.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(p01, p23), _mm256_packs_epi32(p45, p67));
    const __m256i grouped = _mm256_shuffle_epi8(bytes, by_channel);
    const __m128i even = _mm256_castsi256_si128(grouped);
    const __m128i odd = _mm256_extracti128_si256(grouped, 1);
    const __m128i blue_green = _mm_unpacklo_epi8(even, odd);
    const __m128i red_zero = _mm_unpackhi_epi8(even, odd);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(blue + x), blue_green);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(green + x),
                     _mm_unpackhi_epi64(blue_green, blue_green));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(red + x), red_zero);
  }
}

}  // namespace

TAVRIN_AVX2 void horizontal_row_avx2(const std::uint8_t* in, const HorizontalWeights& weights,
                                     int out_width, std::uint8_t* blue, std::uint8_t* green,
                                     std::uint8_t* red) {
  const int groups = weights.tap_groups;
  // Shrinking by up to about 2 needs one group of four taps, by up to about 4 two.
  const auto blocks = [&](const std::uint8_t* row, const int* offset, const __m256i* w, int pixels,
                          int x) {
    switch (groups) {
      case 1:
        return horizontal_vector_pixels<1>(row, offset, w, groups, pixels, blue + x, green + x,
                                           red + x);
      case 2:
        return horizontal_vector_pixels<2>(row, offset, w, groups, pixels, blue + x, green + x,
                                           red + x);
      default:
        return horizontal_vector_pixels<0>(row, offset, w, groups, pixels, blue + x, green + x,
                                           red + x);
    }
  };
  const auto* w = reinterpret_cast<const __m256i*>(weights.vector_weights.data());
  blocks(in, weights.vector_offsets.data(), w, weights.vector_end, 0);
  const int tail_begin = std::min(weights.tail_begin, out_width);
  horizontal_pixels(in, weights, weights.vector_end, tail_begin, blue, green, red);
  if (tail_begin < out_width) {
    alignas(32) std::uint8_t padded[HorizontalWeights::kTailBytes + 16] = {};
    const auto source = static_cast<std::size_t>(weights.tail_source);
    std::memcpy(padded, in + 3 * source, 3 * (static_cast<std::size_t>(weights.in_width) - source));
    const auto skipped = static_cast<std::ptrdiff_t>(weights.vector_end / 2) * groups * 4;
    blocks(padded, weights.tail_offsets.data(), w + skipped, 8, tail_begin);
  }
}

namespace {

// Columns [0, width - width % 8) of vertical_unit_row_avx2. COUNT > 0 fixes the number of
// rows, so that the loop over them unrolls; 0 takes `count`.
template <int COUNT>
TAVRIN_AVX2 int vertical_vector_columns(const std::uint8_t* const* rows,
                                        const std::int32_t* weights, int count, int width,
                                        float* out) {
  if constexpr (COUNT > 0) count = COUNT;
  const __m256i top = _mm256_set1_epi32(255);
  const __m256 scale = _mm256_set1_ps(255.0F);
  const __m256 inverse = _mm256_set1_ps(1.0F / 255.0F);
  // With a fixed count, rows and weights are held in registers: the stores to `out` could
  // alias the arrays, so the compiler would otherwise reload them for every eight columns.
  constexpr int kHeld = std::max(COUNT, 1);
  const std::uint8_t* held_rows[kHeld];
  __m256i held_weights[kHeld];
  if constexpr (COUNT > 0) {
    for (int t = 0; t < COUNT; ++t) {
      held_rows[t] = rows[t];
      held_weights[t] = _mm256_set1_epi32(weights[t]);
    }
  }
  int j = 0;
  for (; j + 8 <= width; j += 8) {
    __m256i sum = _mm256_set1_epi32(kHalf);
    for (int t = 0; t < count; ++t) {
      const std::uint8_t* row = COUNT > 0 ? held_rows[t] : rows[t];
      const __m256i weight = COUNT > 0 ? held_weights[t] : _mm256_set1_epi32(weights[t]);
      const __m256i levels =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(levels, weight));
    }
    const __m256i level = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_srai_epi32(sum, kPrecisionBits), _mm256_setzero_si256()), top);
    // level / 255 as the correctly rounded quotient: a product by the reciprocal, corrected
    // once by its exact remainder (checked against division for all 256 levels in the tests).
    const __m256 value = _mm256_cvtepi32_ps(level);
    const __m256 guess = _mm256_mul_ps(value, inverse);
    const __m256 remainder = _mm256_fnmadd_ps(guess, scale, value);
    _mm256_storeu_ps(out + j, _mm256_fmadd_ps(remainder, inverse, guess));
  }
  return j;
}

}  // namespace

TAVRIN_AVX2 void vertical_unit_row_avx2(const std::uint8_t* const* rows,
                                        const std::int32_t* weights, int count, int width,
                                        float* out) {
  // Shrinking by up to about 1.5 needs at most three rows; one is an unchanged height.
  int done = 0;
  switch (count) {
    case 1:
      done = vertical_vector_columns<1>(rows, weights, count, width, out);
      break;
    case 2:
      done = vertical_vector_columns<2>(rows, weights, count, width, out);
      break;
    case 3:
      done = vertical_vector_columns<3>(rows, weights, count, width, out);
      break;
    default:
      done = vertical_vector_columns<0>(rows, weights, count, width, out);
  }
  vertical_unit_columns(rows, weights, count, done, width, out);
}

#else

bool avx2_rows_usable() { return false; }

void horizontal_row_avx2(const std::uint8_t* in, const HorizontalWeights& weights, int out_width,
                         std::uint8_t* blue, std::uint8_t* green, std::uint8_t* red) {
  horizontal_pixels(in, weights, 0, out_width, blue, green, red);
}

void vertical_unit_row_avx2(const std::uint8_t* const* rows, const std::int32_t* weights, int count,
                            int width, float* out) {
  vertical_unit_columns(rows, weights, count, 0, width, out);
}

#endif

}  // namespace tavrin::bilinear
