// The cloud quota flag (`state().mmc_quota_exhausted`): set when the cloud service says the
// account's daily quota is used up, it keeps make/model/colour requests away from the
// back-end until the local day ends, the back-end is switched or a usage query reports
// calls remaining.
//
//   if (state().mmc_quota_exhausted) { /* answer without make/model/colour */ }
//   if (state().mmc_quota_exhausted.set()) add_log("MMC quota exhausted: ...", "warning");
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tavrin::server {

class QuotaFlag {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  QuotaFlag() = default;
  QuotaFlag(const QuotaFlag&) = delete;
  QuotaFlag& operator=(const QuotaFlag&) = delete;

  // True while the flag is set and the local day on which it was set has not ended.
  // Thread-safe.
  [[nodiscard]] bool load() const;
  operator bool() const { return load(); }  // NOLINT(google-explicit-constructor): a flag

  // Sets the flag for the current local day; true when it was not set before. Thread-safe.
  bool set();
  void clear();

  // The wall clock whose local date counts (tests move it to another day).
  void set_clock(Clock clock);

 private:
  // Days since the epoch of the clock's local date.
  [[nodiscard]] long local_day() const;

  mutable std::mutex mutex_;
  Clock clock_ = &std::chrono::system_clock::now;
  mutable std::optional<long> set_on_;  // the local day the flag was set, while it is
};

}  // namespace tavrin::server
