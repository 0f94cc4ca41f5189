/*
 * A first-in, first-out buffer between threads: append never waits for room, while pop sleeps on
 * the condition variable until an event or the timeout.
 */
#include "server/state/event_queue.hpp"

#include <algorithm>

namespace tavrin::server {

// At least 1, because append on a capacity of 0 would pop from an empty deque.
EventQueue::EventQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void EventQueue::append(const LiveEvent& event) {
  {
    const std::lock_guard lock(mutex_);
    if (events_.size() == capacity_) events_.pop_front();
    events_.push_back(event);
  }
  arrived_.notify_one();
}

std::optional<LiveEvent> EventQueue::pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  LiveEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::size_t EventQueue::size() const {
  const std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace tavrin::server
