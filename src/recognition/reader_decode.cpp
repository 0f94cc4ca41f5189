#include "recognition/reader_decode.hpp"

#include <algorithm>
#include <cmath>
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

PlateReading decode_greedy(std::span<const float> scores, std::size_t steps, std::size_t classes,
                           std::span<const std::int64_t> allowed_indices,
                           std::span<const std::string> vocab) {
  std::vector<float> probabilities(classes);
  std::vector<float> masked(classes);
  std::vector<int> chosen;
  float confidence = 1.0F;
  for (std::size_t step = 0; step < steps && classes > 0; ++step) {
    softmax(scores.subspan(step * classes, classes), probabilities);

    std::fill(masked.begin(), masked.end(), 0.0F);
    for (const std::int64_t index : allowed_indices) {
      if (index >= 0 && static_cast<std::uint64_t>(index) < classes) {
        masked[static_cast<std::size_t>(index)] = probabilities[static_cast<std::size_t>(index)];
      }
    }
    const auto allowed_mass =
        static_cast<float>(std::accumulate(masked.begin(), masked.end(), 0.0));
    std::span<const float> distribution = probabilities;
    if (allowed_mass > 0.0F) {
      for (float& value : masked) value /= allowed_mass;
      distribution = masked;
    }

    // max_element keeps the first of equal values: the lowest index wins a tie.
    const auto best = std::max_element(distribution.begin(), distribution.end());
    const auto index = static_cast<int>(best - distribution.begin());
    confidence *= *best;
    if (index == kEndIndex) break;
    if (index < kFirstTextIndex) continue;
    chosen.push_back(index);
  }
  const auto percent = static_cast<int>(std::trunc(static_cast<double>(confidence) * 100.0));
  return {decode_indices(chosen, vocab), percent};
}

}  // namespace tavrin::reader
