// Short size texts for byte counts, as the MMC removal preview shows them.
//
//   fmt_size(1536);   // "1.5 KB"
#pragma once

#include <string>

namespace tavrin::cli {

// "<n> B" below 1024 bytes; else the count in KB, MB or GB (each 1024 times the one before)
// with one decimal, the largest unit that keeps it below 1024, GB at most ("2048.0 GB").
// `bytes` is not negative.
[[nodiscard]] std::string fmt_size(double bytes);

}  // namespace tavrin::cli
