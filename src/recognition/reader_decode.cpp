#include "recognition/reader_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <numeric>

#include "recognition/shifted_exps.hpp"

namespace tavrin::reader {

void softmax(std::span<const float> scores, std::span<float> out) {
  if (scores.empty()) return;
  const float top = *std::max_element(scores.begin(), scores.end());
  double total = 0.0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    out[i] = std::exp(scores[i] - top);
    total += out[i];
  }
  const auto sum = static_cast<float>(total);
  for (float& value : out) value /= sum;
}

std::string decode_indices(std::span<const int> indices, std::span<const std::string> vocab) {
  std::string text;
  for (const int index : indices) {
    if (index >= 0 && static_cast<std::size_t>(index) < vocab.size()) {
      text += vocab[static_cast<std::size_t>(index)];
    }
  }
  return text;
}

namespace {

// The allowed classes below `classes`, in increasing order and once each. Summing only these
// adds the same values in the same order as summing the whole masked row, whose other entries
// are zeros (which change no sum). The region tables are sorted already: then no copy.
std::span<const std::int64_t> usable_classes(std::span<const std::int64_t> allowed,
                                             std::size_t classes,
                                             std::vector<std::int64_t>& storage) {
  if (std::is_sorted(allowed.begin(), allowed.end()) &&
      std::adjacent_find(allowed.begin(), allowed.end()) == allowed.end()) {
    const auto begin = std::lower_bound(allowed.begin(), allowed.end(), 0);
    const auto end = std::lower_bound(begin, allowed.end(), static_cast<std::int64_t>(classes));
    return {begin, end};
  }
  for (const std::int64_t index : allowed) {
    if (index >= 0 && static_cast<std::uint64_t>(index) < classes) storage.push_back(index);
  }
  std::sort(storage.begin(), storage.end());
  storage.erase(std::unique(storage.begin(), storage.end()), storage.end());
  return storage;
}

constexpr std::size_t kWays = 8;

// The first largest score, as max_element finds it (softmax's maximum): eight running maxima
// that all start from the first score give the same value (a NaN later on is passed over
// either way; one first makes every maximum NaN), but for the sign of a zero, which changes
// no exp. The maxima are kept in two registers of four.
float largest(std::span<const float> row) {
  std::size_t i = 0;
  float top = row[0];
#ifdef __SSE2__
  __m128 low = _mm_set1_ps(row[0]);
  __m128 high = low;
  // max(a, b) is b unless a > b, so max(value, top) keeps top unless value > top (not NaN).
  for (; i + kWays <= row.size(); i += kWays) {
    low = _mm_max_ps(_mm_loadu_ps(row.data() + i), low);
    high = _mm_max_ps(_mm_loadu_ps(row.data() + i + 4), high);
  }
  alignas(16) std::array<float, kWays> tops{};
  _mm_store_ps(tops.data(), low);
  _mm_store_ps(tops.data() + 4, high);
  for (const float value : tops) top = top < value ? value : top;
#endif
  for (; i < row.size(); ++i) top = top < row[i] ? row[i] : top;
  return top;
}

// The sum of `values` (each in 0..1, or NaN) in double precision, added in order, as a
// float: what softmax() divides by. Eight running sums give the same float unless the sum lies
// within their possible rounding difference of a float rounding boundary, which is checked.
double ordered_sum(std::span<const float> values) {
  std::size_t i = 0;
  double fast = 0.0;
#ifdef __SSE2__
  // Eight running sums in four registers of two.
  __m128d sums[kWays / 2] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(),
                             _mm_setzero_pd()};
  for (; i + kWays <= values.size(); i += kWays) {
    const __m128 low = _mm_loadu_ps(values.data() + i);
    const __m128 high = _mm_loadu_ps(values.data() + i + 4);
    sums[0] = _mm_add_pd(sums[0], _mm_cvtps_pd(low));
    sums[1] = _mm_add_pd(sums[1], _mm_cvtps_pd(_mm_movehl_ps(low, low)));
    sums[2] = _mm_add_pd(sums[2], _mm_cvtps_pd(high));
    sums[3] = _mm_add_pd(sums[3], _mm_cvtps_pd(_mm_movehl_ps(high, high)));
  }
  alignas(16) std::array<double, kWays> lanes{};
  for (std::size_t j = 0; j < kWays / 2; ++j) _mm_store_pd(lanes.data() + 2 * j, sums[j]);
  for (const double lane : lanes) fast += lane;
#endif
  for (; i < values.size(); ++i) fast += values[i];
  // Any order of adding n non-negative values stays within (n - 1) 2^-53 of the exact sum,
  // relatively, so the two sums differ by less than this margin.
  const double margin = std::ldexp(fast, -50) * static_cast<double>(values.size() + 8);
  const float rounded = static_cast<float>(fast);
  if (std::isfinite(fast) && std::isfinite(rounded)) {
    const double neighbour = fast >= rounded
                                 ? std::nextafter(rounded, std::numeric_limits<float>::infinity())
                                 : std::nextafter(rounded, -std::numeric_limits<float>::infinity());
    const double midpoint = (static_cast<double>(rounded) + neighbour) / 2.0;
    if (std::fabs(midpoint - fast) > margin) return fast;
  }
  double total = 0.0;
  for (const float value : values) total += value;
  return total;
}

// Divides every value by `divisor`, several at a time (each quotient as the scalar division
// rounds it).
void divide_all(std::span<float> values, float divisor) {
  constexpr std::size_t kLanes = 8;
  using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
  std::size_t i = 0;
  for (; i + kLanes <= values.size(); i += kLanes) {
    Floats block;
    std::memcpy(&block, values.data() + i, sizeof block);
    block /= divisor;
    std::memcpy(values.data() + i, &block, sizeof block);
  }
  for (; i < values.size(); ++i) values[i] /= divisor;
}

// The first index of the largest shares[j] / mass (all shares finite and not negative, mass
// positive). The quotient never decreases as the share grows, so the largest quotient is that
// of the first largest share; an earlier share can tie with it only by rounding to the same
// quotient, which needs it within a few float units of the largest share.
std::size_t first_largest_quotient(std::span<const float> shares, float mass) {
  const float largest_share = largest(shares);
  const auto top = static_cast<std::size_t>(std::find(shares.begin(), shares.end(), largest_share) -
                                            shares.begin());
  const float best = shares[top] / mass;
  // The candidates' bound, rounded down to a float (quotients are normal floats, shares may
  // not be).
  const double bound = static_cast<double>(largest_share) * (1.0 - 0x1p-20);
  float near = static_cast<float>(bound);
  if (static_cast<double>(near) > bound) near = std::nextafter(near, 0.0F);
  for (std::size_t j = 0; j < top; ++j) {
    if (shares[j] >= near && shares[j] / mass == best) return j;
  }
  return top;
}

}  // namespace

PlateReading decode_greedy(std::span<const float> scores, std::size_t steps, std::size_t classes,
                           std::span<const std::int64_t> allowed_indices,
                           std::span<const std::string> vocab) {
  std::vector<std::int64_t> sorted;
  const std::span<const std::int64_t> allowed = usable_classes(allowed_indices, classes, sorted);
  // exp(x - max) per class; the probabilities are these over their sum, computed only where
  // they are read.
  std::vector<float> exps(classes);
  // The allowed classes' probabilities, in class order.
  std::vector<float> shares(allowed.size());
  std::string text;
  float confidence = 1.0F;
  for (std::size_t step = 0; step < steps && classes > 0; ++step) {
    const std::span<const float> row = scores.subspan(step * classes, classes);
    shifted_exps(row, largest(row), exps);
    const auto sum = static_cast<float>(ordered_sum(exps));
    if (!std::isfinite(sum)) {
      // A NaN or +infinity among the scores, or nothing but -infinity, gives the step no
      // probabilities: it reads no character, and the reading has no confidence left.
      confidence = 0.0F;
      continue;
    }
    for (std::size_t j = 0; j < allowed.size(); ++j) {
      shares[j] = exps[static_cast<std::size_t>(allowed[j])];
    }
    divide_all(shares, sum);
    const auto allowed_mass = static_cast<float>(ordered_sum(shares));
    std::size_t index = 0;
    float best = 0.0F;
    if (allowed_mass > 0.0F) {
      // The largest masked probability, the lowest index on ties. None is NaN here (a NaN
      // would have made the mass NaN), and the largest is positive, so no class outside the
      // mask (all zero) could win.
      const std::size_t chosen = first_largest_quotient(shares, allowed_mass);
      index = static_cast<std::size_t>(allowed[chosen]);
      best = shares[chosen] / allowed_mass;
    } else {
      best = exps[0] / sum;
      for (std::size_t i = 1; i < classes; ++i) {
        const float value = exps[i] / sum;
        if (best < value) {
          best = value;
          index = i;
        }
      }
    }
    confidence *= best;
    if (index == static_cast<std::size_t>(kEndIndex)) break;
    if (index < static_cast<std::size_t>(kFirstTextIndex)) continue;
    if (index < vocab.size()) text += vocab[index];
  }
  const auto percent = static_cast<int>(std::trunc(static_cast<double>(confidence) * 100.0));
  return {std::move(text), percent};
}

}  // namespace tavrin::reader
