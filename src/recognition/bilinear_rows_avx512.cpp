// The AVX-512 version of the fused resize's vertical row loop: the same arithmetic as the
// AVX2 one in bilinear_rows_avx2.cpp, sixteen columns at a time. Built for AVX-512 by
// attribute only; callers check avx512_rows_usable() first.
#include <algorithm>

#include "recognition/bilinear_rows.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVRIN_AVX512_ROWS 1
#define TAVRIN_AVX512 __attribute__((target("avx512f,avx2,fma")))
#endif

namespace tavrin::bilinear {

#ifdef TAVRIN_AVX512_ROWS

bool avx512_rows_usable() {
  static const bool usable = avx2_rows_usable() && __builtin_cpu_supports("avx512f");
  return usable;
}

namespace {

// Columns [0, width - width % 16); COUNT > 0 fixes the number of rows (see the AVX2 loop).
template <int COUNT>
TAVRIN_AVX512 int vertical_wide_columns(const std::uint8_t* const* rows,
                                        const std::int32_t* weights, int count, int width,
                                        float* out) {
  if constexpr (COUNT > 0) count = COUNT;
  // All lanes, through the zero-masking forms: GCC 12 warns that the unmasked ones read an
  // uninitialised register.
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512i top = _mm512_set1_epi32(255);
  const __m512 scale = _mm512_set1_ps(255.0F);
  const __m512 inverse = _mm512_set1_ps(1.0F / 255.0F);
  constexpr int kHeld = std::max(COUNT, 1);
  const std::uint8_t* held_rows[kHeld];
  __m512i held_weights[kHeld];
  if constexpr (COUNT > 0) {
    for (int t = 0; t < COUNT; ++t) {
      held_rows[t] = rows[t];
      held_weights[t] = _mm512_set1_epi32(weights[t]);
    }
  }
  int j = 0;
  for (; j + 16 <= width; j += 16) {
    __m512i sum = _mm512_set1_epi32(kHalf);
    for (int t = 0; t < count; ++t) {
      const std::uint8_t* row = COUNT > 0 ? held_rows[t] : rows[t];
      const __m512i weight = COUNT > 0 ? held_weights[t] : _mm512_set1_epi32(weights[t]);
      const __m512i levels = _mm512_maskz_cvtepu8_epi32(
          kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)));
      sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(levels, weight));
    }
    const __m512i level = _mm512_maskz_min_epi32(
        kAll,
        _mm512_maskz_max_epi32(kAll, _mm512_maskz_srai_epi32(kAll, sum, kPrecisionBits),
                               _mm512_setzero_si512()),
        top);
    // level / 255, correctly rounded, as in the AVX2 loop.
    const __m512 value = _mm512_maskz_cvtepi32_ps(kAll, level);
    const __m512 guess = _mm512_mul_ps(value, inverse);
    const __m512 remainder = _mm512_fnmadd_ps(guess, scale, value);
    _mm512_storeu_ps(out + j, _mm512_fmadd_ps(remainder, inverse, guess));
  }
  return j;
}

}  // namespace

TAVRIN_AVX512 void vertical_unit_row_avx512(const std::uint8_t* const* rows,
                                            const std::int32_t* weights, int count, int width,
                                            float* out) {
  int done = 0;
  switch (count) {
    case 1:
      done = vertical_wide_columns<1>(rows, weights, count, width, out);
      break;
    case 2:
      done = vertical_wide_columns<2>(rows, weights, count, width, out);
      break;
    case 3:
      done = vertical_wide_columns<3>(rows, weights, count, width, out);
      break;
    default:
      done = vertical_wide_columns<0>(rows, weights, count, width, out);
  }
  vertical_unit_columns(rows, weights, count, done, width, out);
}

#else

bool avx512_rows_usable() { return false; }

void vertical_unit_row_avx512(const std::uint8_t* const* rows, const std::int32_t* weights,
                              int count, int width, float* out) {
  vertical_unit_columns(rows, weights, count, 0, width, out);
}

#endif

}  // namespace tavrin::bilinear
