#include "recognition/shifted_exps.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tavrin::reader {
namespace {

// Same bits, or both NaN.
bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Every 257th float of the whole range (negative ones are what softmax rows give, the others
// go through the fallback), in rows whose lengths leave tails of 0 to 7 values.
TEST(ShiftedExps, MatchesStdExpAcrossAllFloats) {
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 257) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  std::vector<float> out(values.size());
  std::size_t mismatches = 0;
  std::size_t start = 0;
  for (std::size_t length = 1000; start < values.size(); ++length) {
    const std::size_t count = std::min(length, values.size() - start);
    shifted_exps(std::span(values).subspan(start, count), 0.0F,
                 std::span(out).subspan(start, count));
    start += count;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!same_float(out[i], std::exp(values[i]))) {
      ADD_FAILURE() << "exp(" << values[i] << "): " << out[i] << " != " << std::exp(values[i]);
      if (++mismatches == 10) break;
    }
  }
}

// Rows as the decoder sees them: the difference from the row's top is taken in single
// precision first, and the specials of a row (the top itself, infinities, NaN) come out as
// std::exp gives them.
TEST(ShiftedExps, SubtractsTheTopInSinglePrecision) {
  std::mt19937 random(5);
  std::normal_distribution<float> logit(0.0F, 12.0F);
  for (const std::size_t length : {1U, 7U, 8U, 9U, 277U}) {
    std::vector<float> row(length);
    for (float& value : row) value = logit(random);
    row[0] = 3.3F;
    if (length > 8) {
      row[3] = -std::numeric_limits<float>::infinity();
      row[5] = std::numeric_limits<float>::quiet_NaN();
      row[8] = std::numeric_limits<float>::infinity();
    }
    for (const float top : {3.3F, 0.1F, -7.25F, std::numeric_limits<float>::infinity()}) {
      std::vector<float> out(length);
      shifted_exps(row, top, out);
      for (std::size_t i = 0; i < length; ++i) {
        EXPECT_TRUE(same_float(out[i], std::exp(row[i] - top)))
            << "length " << length << ", top " << top << ", value " << row[i];
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::reader
