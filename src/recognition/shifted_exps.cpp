#include "recognition/shifted_exps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tavrin::reader {
namespace {

constexpr std::size_t kLanes = 8;

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVRIN_EXPS_AVX512 1
#define TAVRIN_AVX512 __attribute__((target("avx512f")))

// 1.5 * 2^52: adding it rounds a double of magnitude below 2^51 to an integer (to even), and
// that integer then sits in the low bits of the sum's representation.
constexpr double kShift = 0x1.8p52;
constexpr double kLog2e = 0x1.71547652b82fep0;
// ln 2 split so that n * kLn2High is exact for |n| < 2^21 (its low 21 bits are zero).
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
// 1/0!, 1/1!, ..., 1/12!: exp(r) for |r| <= ln 2 / 2 to within 2e-16 relatively.
constexpr double kInverseFactorials[] = {
    1.0,        1.0,         1.0 / 2,      1.0 / 6,       1.0 / 24,       1.0 / 120,      1.0 / 720,
    1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600};
// A double keeps 29 more fraction bits than a float. The float rounding boundary (the
// midpoint between two floats) lies where those 29 bits are 2^28; a double at least 2^23 of
// its units away from it is at least 2^-30 relatively away (1/128 of a float unit at least),
// which no exp with the C library's accuracy crosses: its float is the same.
constexpr std::int64_t kDroppedBits = (std::int64_t{1} << 29) - 1;
constexpr std::int64_t kMidpoint = std::int64_t{1} << 28;
constexpr std::int64_t kSafeDistance = std::int64_t{1} << 23;
// Differences in this range give normal floats (exp(-87) > 2^-126), away from overflow.
constexpr double kLowest = -87.0;

// All lanes, through the zero-masking forms: GCC 12 warns that the unmasked ones read an
// uninitialised register.
constexpr __mmask8 kAll = 0xFF;

bool avx512_usable() {
  static const bool usable = __builtin_cpu_supports("avx512f");
  return usable;
}

// Term k of the series, in every lane.
TAVRIN_AVX512 inline __m512d term(std::size_t k) { return _mm512_set1_pd(kInverseFactorials[k]); }

// exp(d) for d in -87..0 to about 1e-15 relatively: d = n ln 2 + r with |r| <= ln 2 / 2 (a
// hair more when the rounding of n is off by the fused step), exp(r) by its Taylor series,
// times 2^n.
TAVRIN_AVX512 inline __m512d exp_near(__m512d d) {
  const __m512d shift = _mm512_set1_pd(kShift);
  const __m512d shifted = _mm512_fmadd_pd(d, _mm512_set1_pd(kLog2e), shift);
  const __m512d n = _mm512_sub_pd(shifted, shift);
  __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2High), d);
  r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2Low), r);
  // The series in Estrin's order: four dependent steps instead of twelve.
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d r4 = _mm512_mul_pd(r2, r2);
  const __m512d r8 = _mm512_mul_pd(r4, r4);
  const __m512d low = _mm512_fmadd_pd(_mm512_fmadd_pd(term(3), r, term(2)), r2,
                                      _mm512_fmadd_pd(term(1), r, term(0)));
  const __m512d middle = _mm512_fmadd_pd(_mm512_fmadd_pd(term(7), r, term(6)), r2,
                                         _mm512_fmadd_pd(term(5), r, term(4)));
  const __m512d high = _mm512_fmadd_pd(term(12), r4,
                                       _mm512_fmadd_pd(_mm512_fmadd_pd(term(11), r, term(10)), r2,
                                                       _mm512_fmadd_pd(term(9), r, term(8))));
  const __m512d p = _mm512_fmadd_pd(high, r8, _mm512_fmadd_pd(middle, r4, low));
  // 2^n, from n in the low bits of `shifted`.
  const __m512i n_bits = _mm512_sub_epi64(_mm512_castpd_si512(shifted), _mm512_castpd_si512(shift));
  const __m512i power =
      _mm512_maskz_slli_epi64(kAll, _mm512_add_epi64(n_bits, _mm512_set1_epi64(1023)), 52);
  return _mm512_mul_pd(p, _mm512_castsi512_pd(power));
}

// The vector pass stores every lane and notes the uncertain ones; std::exp redoes those
// afterwards, so that the vector loop has no branch on the data and its blocks overlap.
TAVRIN_AVX512 void exps_blocks_avx512(const float* values, std::size_t blocks, float top,
                                      float* out) {
  constexpr std::size_t kChunk = 64;  // blocks per pass
  const __m256 tops = _mm256_set1_ps(top);
  std::array<__mmask8, kChunk> certain{};
  for (std::size_t first = 0; first < blocks; first += kChunk) {
    const std::size_t count = std::min(kChunk, blocks - first);
    for (std::size_t b = 0; b < count; ++b) {
      const std::size_t at = (first + b) * kLanes;
      const __m512d d =
          _mm512_maskz_cvtps_pd(kAll, _mm256_sub_ps(_mm256_loadu_ps(values + at), tops));
      const __mmask8 usable = _mm512_cmp_pd_mask(d, _mm512_set1_pd(kLowest), _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_LE_OQ);
      const __m512d y = exp_near(_mm512_maskz_mov_pd(usable, d));
      const __m512i distance = _mm512_sub_epi64(
          _mm512_and_si512(_mm512_castpd_si512(y), _mm512_set1_epi64(kDroppedBits)),
          _mm512_set1_epi64(kMidpoint));
      certain[b] = _mm512_mask_cmpgt_epi64_mask(usable, _mm512_maskz_abs_epi64(kAll, distance),
                                                _mm512_set1_epi64(kSafeDistance));
      _mm256_storeu_ps(out + at, _mm512_maskz_cvtpd_ps(kAll, y));
    }
    for (std::size_t b = 0; b < count; ++b) {
      if (certain[b] == kAll) continue;
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t i = (first + b) * kLanes + lane;
        if ((certain[b] >> lane & 1) == 0) out[i] = std::exp(values[i] - top);
      }
    }
  }
}

#endif

}  // namespace

void shifted_exps(std::span<const float> values, float top, std::span<float> out) {
  std::size_t i = 0;
#ifdef TAVRIN_EXPS_AVX512
  if (avx512_usable()) {
    const std::size_t blocks = values.size() / kLanes;
    exps_blocks_avx512(values.data(), blocks, top, out.data());
    i = blocks * kLanes;
  }
#endif
  for (; i < values.size(); ++i) out[i] = std::exp(values[i] - top);
}

}  // namespace tavrin::reader
