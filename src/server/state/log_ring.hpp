// The server's log ring: the last 500 log entries of the process, oldest first. Appending
// to a full ring drops its oldest entry.
//
//   ring.append(make_log_entry("Server ready", "success"));
//   for (const LogEntry& entry : ring.snapshot()) show(entry);
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "server/state/log_entry.hpp"

namespace tavrin::server {

class LogRing {
 public:
  static constexpr std::size_t kCapacity = 500;

  LogRing() = default;
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Thread-safe, as are the readers below.
  void append(LogEntry entry);
  // A copy of the entries, oldest first.
  [[nodiscard]] std::vector<LogEntry> snapshot() const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;
};

}  // namespace tavrin::server
