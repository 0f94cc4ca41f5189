/*
 * Formats a byte count by dividing by 1024 until it fits a unit.
 */
#include "cli/size_text.hpp"

#include <fmt/format.h>

#include <array>

namespace tavrin::cli {

std::string fmt_size(double bytes) {
  constexpr std::array<const char*, 4> kUnits = {"B", "KB", "MB", "GB"};
  if (bytes < 1024) return fmt::format("{:g} B", bytes);
  for (std::size_t unit = 1; unit < kUnits.size(); ++unit) {
    bytes /= 1024;
    // 1048576 becomes 1024 in KB, too large, then "1.0 MB"; GB takes whatever remains.
    if (bytes < 1024 || unit + 1 == kUnits.size()) {
      return fmt::format("{:.1f} {}", bytes, kUnits[unit]);
    }
  }
  return {};  // not reached: the loop ends in GB
}

}  // namespace tavrin::cli
