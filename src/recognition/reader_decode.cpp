#include "recognition/reader_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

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

// The first largest score, as max_element finds it (softmax's maximum): eight running maxima
// that all start from the first score give the same value (a NaN later on is passed over
// either way; one first makes every maximum NaN), but for the sign of a zero, which changes
// no exp.
float largest(std::span<const float> row) {
  constexpr std::size_t kWays = 8;
  std::array<float, kWays> tops{};
  tops.fill(row[0]);
  std::size_t i = 0;
  for (; i + kWays <= row.size(); i += kWays) {
    for (std::size_t j = 0; j < kWays; ++j) tops[j] = tops[j] < row[i + j] ? row[i + j] : tops[j];
  }
  for (; i < row.size(); ++i) tops[0] = tops[0] < row[i] ? row[i] : tops[0];
  float top = tops[0];
  for (const float value : tops) top = top < value ? value : top;
  return top;
}

// The sum of `values` (each in 0..1, one of them 1) in double precision, added in order, as a
// float: what softmax() divides by. Eight running sums give the same float unless the sum lies
// within their possible rounding difference of a float rounding boundary, which is checked.
double ordered_sum(std::span<const float> values) {
  constexpr std::size_t kWays = 8;
  std::array<double, kWays> sums{};
  std::size_t i = 0;
  for (; i + kWays <= values.size(); i += kWays) {
    for (std::size_t j = 0; j < kWays; ++j) sums[j] += values[i + j];
  }
  for (; i < values.size(); ++i) sums[0] += values[i];
  const double fast = std::accumulate(sums.begin(), sums.end(), 0.0);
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

}  // namespace

PlateReading decode_greedy(std::span<const float> scores, std::size_t steps, std::size_t classes,
                           std::span<const std::int64_t> allowed_indices,
                           std::span<const std::string> vocab) {
  std::vector<std::int64_t> sorted;
  const std::span<const std::int64_t> allowed = usable_classes(allowed_indices, classes, sorted);
  // exp(x - max) per class; the probabilities are these over their sum, computed only where
  // they are read.
  std::vector<float> exps(classes);
  std::string text;
  float confidence = 1.0F;
  for (std::size_t step = 0; step < steps && classes > 0; ++step) {
    const std::span<const float> row = scores.subspan(step * classes, classes);
    const float top = largest(row);
    for (std::size_t i = 0; i < classes; ++i) exps[i] = std::exp(row[i] - top);
    const auto sum = static_cast<float>(ordered_sum(exps));

    double mass = 0.0;
    for (const std::int64_t index : allowed) mass += exps[static_cast<std::size_t>(index)] / sum;
    const auto allowed_mass = static_cast<float>(mass);
    std::size_t index = 0;
    float best = 0.0F;
    if (allowed_mass > 0.0F) {
      // The largest masked probability, the lowest index on ties. None is NaN here (a NaN
      // would have made the mass NaN), and the largest is positive, so no class outside the
      // mask (all zero) could win.
      index = static_cast<std::size_t>(allowed.front());
      best = exps[index] / sum / allowed_mass;
      for (const std::int64_t candidate : allowed.subspan(1)) {
        const float value = exps[static_cast<std::size_t>(candidate)] / sum / allowed_mass;
        if (best < value) {
          best = value;
          index = static_cast<std::size_t>(candidate);
        }
      }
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
