#include "cli/size_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace tavrin::cli {
namespace {

TEST(FmtSize, UnitBoundariesAndRounding) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1023.96, "1024.0 KB"},  // rounds up to 1024.0, still KB: the test is on the count
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1.5 * 1024 * 1024 * 1024, "1.5 GB"},
      {std::pow(1024.0, 4), "1024.0 GB"},
      {2 * std::pow(1024.0, 4), "2048.0 GB"},  // GB is the largest unit
      {512.5, "512.5 B"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(fmt_size(bytes), expected) << bytes;
}

}  // namespace
}  // namespace tavrin::cli
