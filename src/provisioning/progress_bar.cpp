/*
 * Prints a download's progress on one console line: update() adds to the running byte count and
 * redraws, and close() ends the line.
 */
#include "provisioning/progress_bar.hpp"

#include <fmt/format.h>

#include <utility>

namespace tavrin::provisioning::detail {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

ProgressBar::ProgressBar(std::int64_t total, std::string desc, std::FILE* out)
    : total_(total), desc_(std::move(desc)), out_(out) {}

void ProgressBar::update(std::int64_t n) {
  current_ += n;
  const double current_mb = static_cast<double>(current_) / kBytesPerMegabyte;
  if (total_ > 0) {
    // Multiplying before the integer division keeps the fraction: 10 MB of 45 MB gives 1000 / 45 =
    // 22, rounded down.
    const std::int64_t percent = current_ * 100 / total_;
    fmt::print(out_, "\r{}: {:.1f}/{:.1f} MB ({}%)", desc_, current_mb,
               static_cast<double>(total_) / kBytesPerMegabyte, percent);
  } else {
    fmt::print(out_, "\r{}: {:.1f} MB", desc_, current_mb);
  }
  // Needed because the text has no line feed, so a line-buffered stream could hold it back.
  std::fflush(out_);
}

void ProgressBar::close() {
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace tavrin::provisioning::detail
