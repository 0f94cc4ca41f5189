// The row loops of the fused resize for processors with AVX-512 VBMI and VNNI. Horizontally,
// sixteen output pixels of one channel at a time: their tap levels gathered from the
// interleaved row by one byte permutation per four taps, the 22-bit weights applied exactly as
// three 8-bit digits by byte dot products. Vertically, the four latest rows sit interleaved, so
// one set of dot products weighs all the rows of a window. Only the loops are built for those
// instructions (by attribute); callers check vnni_rows_usable() first.
#include <algorithm>
#include <cstdint>

#include "recognition/bilinear_rows.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVRIN_VNNI_ROWS 1
#define TAVRIN_VNNI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni,fma,bmi2")))
#endif

namespace tavrin::bilinear {
namespace {

constexpr int kLanes = HorizontalWeights::kBlock;
// What one byte permutation of two registers can index, and two of four.
constexpr int kTableBytes = 128;
constexpr int kWideTableBytes = 256;
constexpr int kVectorBytes = 64;
constexpr int kQuadRows = 4;

// A weight as signed base-256 digits, lowest first: w = d0 + 256 d1 + 65536 d2.
std::array<std::int8_t, 3> digits_of(std::int32_t weight) {
  std::array<std::int8_t, 3> digits{};
  for (std::int8_t& digit : digits) {
    const std::int32_t low = ((weight + 128) & 255) - 128;
    digit = static_cast<std::int8_t>(low);
    weight = (weight - low) / 256;
  }
  return digits;
}

// Whether output i's sum stays in 0..255 without clipping: no negative weight, and even with
// every level at 255 the rounded sum stays below 256 (and every weight has exact digits).
bool sum_needs_no_clipping(const AxisWeights& axis, std::size_t i) {
  std::int64_t total = 0;
  for (int t = 0; t < axis.count[i]; ++t) {
    // Up to 2^22 (a weight of one), the three digits always give the weight back.
    const std::int32_t w = axis.weights[i * axis.taps + t];
    if (w < 0 || w > (std::int32_t{1} << kPrecisionBits)) return false;
    total += w;
  }
  return kHalf + 255 * total < (std::int64_t{256} << kPrecisionBits);
}

}  // namespace

void lay_out_vnni_weights(HorizontalWeights& h) {
  const AxisWeights& axis = h.axis;
  const int out_width = static_cast<int>(axis.first.size());
  const int length = axis.count.empty() ? 0 : axis.count.front();
  if (out_width < kLanes || length < 1) return;
  for (std::size_t i = 0; i < axis.first.size(); ++i) {
    if (!sum_needs_no_clipping(axis, i)) return;
  }
  const int groups = (length + 3) / 4;
  std::vector<int> starts;
  for (int x = 0; x + kLanes <= out_width; x += kLanes) starts.push_back(x);
  if (out_width % kLanes != 0) starts.push_back(out_width - kLanes);
  int widest = 0;
  for (const int x : starts) {
    // Windows only move right, so the block's last window ends its reads.
    widest = std::max(widest, 3 * (axis.first[x + kLanes - 1] + length - axis.first[x]));
  }
  if (widest > kWideTableBytes) return;
  h.vnni_wide = widest > kTableBytes;

  const std::size_t per_block = static_cast<std::size_t>(groups) * 3 * kVectorBytes;
  h.vnni_groups = groups;
  h.block_x = starts;
  h.block_base.clear();
  h.block_indices.assign(starts.size() * per_block, 0);
  h.block_digits.assign(starts.size() * per_block, 0);
  h.block_high_only.assign(starts.size(), 1);
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const int x0 = starts[b];
    const int base = 3 * axis.first[x0];
    h.block_base.push_back(base);
    std::uint8_t* indices = &h.block_indices[b * per_block];
    std::int8_t* digits = &h.block_digits[b * per_block];
    for (int g = 0; g < groups; ++g) {
      for (int lane = 0; lane < kLanes; ++lane) {
        const int x = x0 + lane;
        for (int j = 0; j < 4; ++j) {
          const int t = 4 * g + j;
          const int byte = 4 * lane + j;
          if (t < length) {
            const auto d = digits_of(axis.weights[static_cast<std::size_t>(x) * axis.taps + t]);
            for (int k = 0; k < 3; ++k) digits[(3 * g + k) * kVectorBytes + byte] = d[k];
            if (d[0] != 0 || d[1] != 0) h.block_high_only[b] = 0;
          }
          // Taps past the window have zero weights; their levels may come from anywhere.
          const int pixel = 3 * (axis.first[x] + std::min(t, length - 1)) - base;
          for (int c = 0; c < 3; ++c) {
            indices[(3 * g + c) * kVectorBytes + byte] = static_cast<std::uint8_t>(pixel + c);
          }
        }
      }
    }
  }
}

bool vnni_vertical_usable(const AxisWeights& axis) {
  for (std::size_t i = 0; i < axis.first.size(); ++i) {
    if (axis.count[i] > kQuadRows || !sum_needs_no_clipping(axis, i)) return false;
  }
  return true;
}

std::array<std::int32_t, 3> vnni_row_digits(const std::int32_t* weights, int first, int count) {
  std::array<std::uint32_t, 3> packed{};
  for (int t = 0; t < count; ++t) {
    const auto d = digits_of(weights[t]);
    const int shift = 8 * ((first + t) % kQuadRows);
    for (int k = 0; k < 3; ++k)
      packed[k] |= static_cast<std::uint32_t>(std::uint8_t(d[k])) << shift;
  }
  return {static_cast<std::int32_t>(packed[0]), static_cast<std::int32_t>(packed[1]),
          static_cast<std::int32_t>(packed[2])};
}

#ifdef TAVRIN_VNNI_ROWS

bool vnni_rows_usable() {
  static const bool usable =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") &&
      __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
  return usable;
}

namespace {

// All lanes, through the zero-masking forms: GCC 12 warns that the unmasked ones read an
// uninitialised register.
constexpr __mmask16 kAll = 0xFFFF;

// The 32-bit sums units + 2^8 middles + 2^16 highs: the reference loops' sums.
// The high digits are never negative (weights are not), so the high sums are below 2^24 and a
// byte shift of the whole register, which runs beside the dot products, moves them alone.
TAVRIN_VNNI inline __m512i combined(__m512i units, __m512i middles, __m512i highs) {
  const __m512i upper = _mm512_maskz_add_epi32(kAll, middles, _mm512_bslli_epi128(highs, 1));
  return _mm512_maskz_add_epi32(kAll, units, _mm512_maskz_slli_epi32(kAll, upper, 8));
}

// Sixteen output sums of one channel; GROUPS > 0 fixes the number of tap groups. HIGH_ONLY:
// the block's weights are multiples of 2^16. Their lanes add up to at most 2^22, so the high
// digits to at most 64 and the high sums stay below 2^16: a two-byte shift of the register
// moves them alone.
// The bytes of a row from a block's first one: 128 in two registers, or WIDE, 256 in four.
template <bool WIDE>
struct RowBytes {
  __m512i part[WIDE ? 4 : 2];
};

// Masked loads stop at the row's end (the row may end the picture's memory); `left` bytes
// of the row remain from `at`.
template <bool WIDE>
TAVRIN_VNNI inline RowBytes<WIDE> load_row_bytes(const std::uint8_t* at, std::int64_t left) {
  RowBytes<WIDE> bytes;
  for (int i = 0; i < (WIDE ? 4 : 2); ++i) {
    const std::int64_t here = left - std::int64_t{64} * i;
    const __mmask64 mask =
        here >= 64 ? ~__mmask64{0} : (here > 0 ? _bzhi_u64(~0ULL, static_cast<unsigned>(here)) : 0);
    bytes.part[i] = _mm512_maskz_loadu_epi8(mask, at + std::ptrdiff_t{64} * i);
  }
  return bytes;
}

// The bytes at `index` (per byte); WIDE: indices from 128 on pick from the last two registers.
template <bool WIDE>
TAVRIN_VNNI inline __m512i pick_bytes(const RowBytes<WIDE>& bytes, __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(bytes.part[0], index, bytes.part[1]);
  if constexpr (WIDE) {
    const __m512i high = _mm512_permutex2var_epi8(bytes.part[2], index, bytes.part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
  } else {
    return low;
  }
}

template <int GROUPS, bool HIGH_ONLY, bool WIDE>
TAVRIN_VNNI inline __m512i channel_sums(const RowBytes<WIDE>& bytes, const __m512i* indices,
                                        const __m512i* digits, int groups) {
  if constexpr (GROUPS > 0) groups = GROUPS;
  __m512i units = _mm512_set1_epi32(kHalf);
  __m512i middles = _mm512_setzero_si512();
  __m512i highs = _mm512_setzero_si512();
  for (std::ptrdiff_t g = 0; g < groups; ++g) {
    const __m512i* group_digits = digits + 3 * g;
    const __m512i levels = pick_bytes(bytes, _mm512_loadu_si512(indices + 3 * g));
    if constexpr (!HIGH_ONLY) {
      units = _mm512_dpbusd_epi32(units, levels, _mm512_loadu_si512(group_digits));
      middles = _mm512_dpbusd_epi32(middles, levels, _mm512_loadu_si512(group_digits + 1));
    }
    highs = _mm512_dpbusd_epi32(highs, levels, _mm512_loadu_si512(group_digits + 2));
  }
  if constexpr (HIGH_ONLY) {
    return _mm512_maskz_add_epi32(kAll, units, _mm512_bslli_epi128(highs, 2));
  } else {
    return combined(units, middles, highs);
  }
}

// One block's sixteen output pixels, each channel's levels rotated into byte `slot` of its
// lane (a sum's level is its bits 22..29: no clipping is needed) and stored under a mask that
// keeps the other bytes.
template <int GROUPS, bool HIGH_ONLY, bool WIDE>
TAVRIN_VNNI inline void block_levels(const RowBytes<WIDE>& bytes, const __m512i* indices,
                                     const __m512i* digits, int groups, __m512i rotation,
                                     __mmask64 slot_bytes, std::uint8_t* out,
                                     std::ptrdiff_t channel_bytes) {
  for (int c = 0; c < 3; ++c) {
    const __m512i sums = channel_sums<GROUPS, HIGH_ONLY>(bytes, indices + c, digits, groups);
    _mm512_mask_storeu_epi8(out + c * channel_bytes, slot_bytes,
                            _mm512_maskz_rorv_epi32(kAll, sums, rotation));
  }
}

template <int GROUPS, bool WIDE>
TAVRIN_VNNI void vnni_blocks(const std::uint8_t* in, const HorizontalWeights& h,
                             std::uint8_t* quads, int slot) {
  const int groups = h.vnni_groups;
  const auto row_bytes = static_cast<std::int64_t>(3) * h.in_width;
  const auto channel_bytes =
      static_cast<std::ptrdiff_t>(kQuadRows) * static_cast<std::ptrdiff_t>(h.axis.first.size());
  // Held in locals: the byte stores below could alias the plan's arrays, so the compiler
  // would otherwise reload these after every store.
  const auto* indices = reinterpret_cast<const __m512i*>(h.block_indices.data());
  const auto* digits = reinterpret_cast<const __m512i*>(h.block_digits.data());
  const int* const block_x = h.block_x.data();
  const int* const block_base = h.block_base.data();
  const std::uint8_t* const high_only = h.block_high_only.data();
  const std::size_t blocks = h.block_x.size();
  const __m512i rotation = _mm512_set1_epi32((kPrecisionBits - 8 * slot + 32) % 32);
  const __mmask64 slot_bytes = 0x1111111111111111ULL << slot;
  for (std::size_t b = 0; b < blocks; ++b) {
    const int base = block_base[b];
    const RowBytes<WIDE> bytes = load_row_bytes<WIDE>(in + base, row_bytes - base);
    std::uint8_t* out = quads + static_cast<std::ptrdiff_t>(kQuadRows) * block_x[b];
    if (high_only[b] != 0) {
      block_levels<GROUPS, true>(bytes, indices, digits, groups, rotation, slot_bytes, out,
                                 channel_bytes);
    } else {
      block_levels<GROUPS, false>(bytes, indices, digits, groups, rotation, slot_bytes, out,
                                  channel_bytes);
    }
    indices += std::ptrdiff_t{3} * groups;
    digits += std::ptrdiff_t{3} * groups;
  }
}

// level / 255 as the correctly rounded quotient: the level times 1/255 split into a float
// and the float of its remainder, summed by one fused multiply-add (checked against division
// for all 256 levels in the tests).
TAVRIN_VNNI inline __m512 unit_levels(__m512i sums) {
  constexpr float kInverse = 1.0F / 255.0F;
  const float remainder = static_cast<float>(1.0 / 255.0 - static_cast<double>(kInverse));
  const __m512 value =
      _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_srai_epi32(kAll, sums, kPrecisionBits));
  return _mm512_fmadd_ps(value, _mm512_set1_ps(kInverse),
                         _mm512_mul_ps(value, _mm512_set1_ps(remainder)));
}

// Sixteen columns' sums over the interleaved rows.
TAVRIN_VNNI inline __m512i row_sums(__m512i rows, __m512i units_digits, __m512i middles_digits,
                                    __m512i highs_digits) {
  return combined(_mm512_dpbusd_epi32(_mm512_set1_epi32(kHalf), rows, units_digits),
                  _mm512_dpbusd_epi32(_mm512_setzero_si512(), rows, middles_digits),
                  _mm512_dpbusd_epi32(_mm512_setzero_si512(), rows, highs_digits));
}

}  // namespace

TAVRIN_VNNI void horizontal_row_vnni(const std::uint8_t* in, const HorizontalWeights& weights,
                                     std::uint8_t* quads, int slot) {
  const auto blocks = [&]<bool WIDE>() {
    switch (weights.vnni_groups) {
      case 1:
        return vnni_blocks<1, WIDE>(in, weights, quads, slot);
      case 2:
        return vnni_blocks<2, WIDE>(in, weights, quads, slot);
      default:
        return vnni_blocks<0, WIDE>(in, weights, quads, slot);
    }
  };
  if (weights.vnni_wide) {
    blocks.template operator()<true>();
  } else {
    blocks.template operator()<false>();
  }
}

namespace {

// Columns [begin, begin + count) of a row, count at most 16, through masks.
TAVRIN_VNNI inline void vertical_part(const std::uint8_t* quads, __m512i units_digits,
                                      __m512i middles_digits, __m512i highs_digits,
                                      std::ptrdiff_t begin, std::uint32_t count, float* out) {
  const auto lanes = static_cast<__mmask16>((1U << count) - 1);
  const __m512i rows = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ULL, std::uint64_t{4} * count),
                                               quads + kQuadRows * begin);
  _mm512_mask_storeu_ps(out + begin, lanes,
                        unit_levels(row_sums(rows, units_digits, middles_digits, highs_digits)));
}

}  // namespace

TAVRIN_VNNI void vertical_unit_row_vnni(const std::uint8_t* quads,
                                        const std::array<std::int32_t, 3>& digits, int width,
                                        float* out, bool streaming) {
  const __m512i units_digits = _mm512_set1_epi32(digits[0]);
  const __m512i middles_digits = _mm512_set1_epi32(digits[1]);
  const __m512i highs_digits = _mm512_set1_epi32(digits[2]);
  std::ptrdiff_t j = 0;
  if (streaming) {
    // Streaming stores need 64-byte aligned addresses: the columns before the first one are
    // stored as usual.
    const auto past = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out) % 64 / 4);
    if (past != 0) {
      j = std::min<std::ptrdiff_t>(kLanes - past, width);
      vertical_part(quads, units_digits, middles_digits, highs_digits, 0,
                    static_cast<std::uint32_t>(j), out);
    }
    for (; j + kLanes <= width; j += kLanes) {
      const __m512i rows = _mm512_loadu_si512(quads + kQuadRows * j);
      _mm512_stream_ps(out + j,
                       unit_levels(row_sums(rows, units_digits, middles_digits, highs_digits)));
    }
  } else {
    for (; j + kLanes <= width; j += kLanes) {
      const __m512i rows = _mm512_loadu_si512(quads + kQuadRows * j);
      _mm512_storeu_ps(out + j,
                       unit_levels(row_sums(rows, units_digits, middles_digits, highs_digits)));
    }
  }
  if (j < width) {
    vertical_part(quads, units_digits, middles_digits, highs_digits, j,
                  static_cast<std::uint32_t>(width - j), out);
  }
}

void streamed_stores_done() { _mm_sfence(); }

#else

bool vnni_rows_usable() { return false; }

void horizontal_row_vnni(const std::uint8_t* /*in*/, const HorizontalWeights& /*weights*/,
                         std::uint8_t* /*quads*/, int /*slot*/) {}

void vertical_unit_row_vnni(const std::uint8_t* /*quads*/,
                            const std::array<std::int32_t, 3>& /*digits*/, int /*width*/,
                            float* /*out*/, bool /*streaming*/) {}

void streamed_stores_done() {}

#endif

}  // namespace tavrin::bilinear
