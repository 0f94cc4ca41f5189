// Masked greedy decoding of the plate reader's output: one class per time step, restricted
// to the character indices of the region in force, with the confidence as the product of
// the chosen probabilities.
//
//   PlateReading r = tavrin::reader::decode_greedy(scores, steps, classes, allowed, vocab);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recognition/plate_reading.hpp"

namespace tavrin::reader {

// Class indices that yield no text, and the one that ends the sequence.
inline constexpr int kFirstTextIndex = 3;  // indices below it are skipped
inline constexpr int kEndIndex = 3;

// Probabilities of one step's scores: exp(x - max(x)) / sum. `out` has the size of `scores`.
void softmax(std::span<const float> scores, std::span<float> out);

// Joins the vocabulary texts of `indices`; indices outside the vocabulary are dropped.
[[nodiscard]] std::string decode_indices(std::span<const int> indices,
                                         std::span<const std::string> vocab);

// Decodes one image's scores, `steps` rows of `classes` values (row-major). Per step:
// the probabilities are masked to `allowed_indices` (those below `classes`) and
// renormalised, or left unmasked when the allowed ones carry nothing; the largest wins
// (lowest index on ties); index 3 ends (its probability counted), 0..2 add no text.
// The confidence is the single-precision product, times 100, truncated. A step whose
// scores hold a NaN or +infinity (or only -infinity) has no probabilities: it adds no
// text and makes the confidence 0; decoding goes on with the next step.
// Throws nothing; thread-safe (reads only its arguments).
[[nodiscard]] PlateReading decode_greedy(std::span<const float> scores, std::size_t steps,
                                         std::size_t classes,
                                         std::span<const std::int64_t> allowed_indices,
                                         std::span<const std::string> vocab);

}  // namespace tavrin::reader
