// The live-event clients (the module's `_sse_subscribers`): clients come and go on any
// thread while log lines and alerts are fanned out to a snapshot of the list.
//
//   Subscription client(subscribers);              // registers a new EventQueue
//   subscribers.publish(to_json(entry));           // every client of this moment
//   auto next = client.queue().pop(500ms);         // removed again when `client` ends
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "server/state/event_queue.hpp"

namespace tavrin::server {

class SubscriberList {
 public:
  SubscriberList() = default;
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;

  // Registering, removing (by identity; an unknown one is ignored) and the snapshot are
  // thread-safe against each other.
  void add(std::shared_ptr<EventSubscriber> subscriber);
  void remove(const std::shared_ptr<EventSubscriber>& subscriber);
  [[nodiscard]] std::vector<std::shared_ptr<EventSubscriber>> snapshot() const;
  [[nodiscard]] std::size_t size() const;

  // Appends `event` to every subscriber of a snapshot taken now, in the order they came; a
  // subscriber that throws is skipped and the next one served. A subscriber that registers
  // meanwhile misses this event; one that leaves meanwhile may still get it.
  void publish(const LiveEvent& event) const noexcept;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
};

// One client's registration: a new EventQueue in the list for the life of this object.
class Subscription {
 public:
  explicit Subscription(SubscriberList& list, std::size_t capacity = EventQueue::kCapacity);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  [[nodiscard]] EventQueue& queue() const { return *queue_; }

 private:
  SubscriberList& list_;
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace tavrin::server
