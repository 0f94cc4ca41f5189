/*
 * Keeps recent entries in a deque behind one mutex, dropping from the front and adding at the
 * back.
 */
#include "server/state/log_ring.hpp"

#include <utility>

namespace tavrin::server {

void LogRing::append(LogEntry entry) {
  LogEntry dropped;  // freed after the lock is released
  const std::lock_guard lock(mutex_);
  if (entries_.size() == kCapacity) {
    dropped = std::move(entries_.front());
    entries_.pop_front();
  }
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogRing::snapshot() const {
  const std::lock_guard lock(mutex_);
  // Copied under the lock, so callers can walk the result while others append.
  return {entries_.begin(), entries_.end()};
}

std::size_t LogRing::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tavrin::server
