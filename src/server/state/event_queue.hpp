// Live events (log entries and watchlist alerts) on their way to one connected client: the
// subscriber interface that the fan-out serves, and the bounded queue behind each client of
// the live-event stream.
//
//   auto queue = std::make_shared<EventQueue>();       // 100 events, oldest dropped
//   queue->append(event);                               // any thread, never waits
//   if (auto next = queue->pop(std::chrono::milliseconds(500))) send(*next);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrin::server {

// One live event: a LogEntry or an AlertEvent in its JSON form.
using LiveEvent = nlohmann::ordered_json;

class EventSubscriber {
 public:
  virtual ~EventSubscriber() = default;
  // Takes one event without waiting for the client. May throw; the fan-out then skips
  // this subscriber for that event.
  virtual void append(const LiveEvent& event) = 0;
};

class EventQueue final : public EventSubscriber {
 public:
  static constexpr std::size_t kCapacity = 100;

  explicit EventQueue(std::size_t capacity = kCapacity);

  // Queues the event; a full queue drops its oldest event first. Thread-safe.
  void append(const LiveEvent& event) override;

  // The oldest queued event, waiting up to `timeout` for one; nothing when none came.
  // Thread-safe.
  [[nodiscard]] std::optional<LiveEvent> pop(std::chrono::milliseconds timeout);

  [[nodiscard]] std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<LiveEvent> events_;
};

}  // namespace tavrin::server
