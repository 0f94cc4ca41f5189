/*
 * Formats a clock reading as local time, and gives the current time as such text or as a
 * floating-point number of seconds.
 */
#include "core/timestamp.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace tavrin {

std::string local_iso_timestamp(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  using std::chrono::floor;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  // floor rounds towards the past, so the fraction is never negative: 0.25 s before the epoch
  // becomes second -1 plus 750000 microseconds.
  const auto whole_seconds = floor<seconds>(when);
  const auto micros = duration_cast<microseconds>(when - whole_seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(whole_seconds);
  std::tm local{};
  localtime_r(&t, &local);

  std::array<char, 48> buffer{};
  int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
  // For a four-digit year `n` is 19, the index of the terminating null, which the fraction then
  // overwrites. A remainder below one microsecond counts as zero.
  if (micros != 0) {
    std::snprintf(buffer.data() + n, buffer.size() - static_cast<std::size_t>(n), ".%06lld",
                  static_cast<long long>(micros));
  }
  return buffer.data();
}

std::string now_local_iso_timestamp() {
  return local_iso_timestamp(std::chrono::system_clock::now());
}

double unix_time_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tavrin
