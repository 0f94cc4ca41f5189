// Local wall-clock time stamps as ISO 8601 text without zone, the form stored in rows and
// shown to users: "2026-12-14T15:10:32.123456", or without ".ffffff" when the
// microseconds are exactly zero.
#pragma once

#include <chrono>
#include <string>

namespace tavrin {

[[nodiscard]] std::string local_iso_timestamp(std::chrono::system_clock::time_point when);

// local_iso_timestamp of the current time.
[[nodiscard]] std::string now_local_iso_timestamp();

// Seconds since the Unix epoch, with the clock's fraction.
[[nodiscard]] double unix_time_now();

}  // namespace tavrin
