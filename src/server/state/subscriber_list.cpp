/*
 * Hands each live event to the registered clients without holding the list's lock while a client
 * takes it in. Publishing copies the shared pointers under the mutex and appends after releasing
 * it, so a slow append holds up no registration or removal, and a client removed meanwhile stays
 * alive until the loop ends.
 */
#include "server/state/subscriber_list.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::server {

void SubscriberList::add(std::shared_ptr<EventSubscriber> subscriber) {
  const std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(subscriber));
}

void SubscriberList::remove(const std::shared_ptr<EventSubscriber>& subscriber) {
  const std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

std::vector<std::shared_ptr<EventSubscriber>> SubscriberList::snapshot() const {
  const std::lock_guard lock(mutex_);
  return subscribers_;
}

std::size_t SubscriberList::size() const {
  const std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void SubscriberList::publish(const LiveEvent& event) const noexcept {
  std::vector<std::shared_ptr<EventSubscriber>> clients;
  try {
    clients = snapshot();
  } catch (...) {  // no memory for the snapshot: nobody is served this event
    return;
  }
  for (const auto& client : clients) {
    try {
      client->append(event);
    } catch (...) {  // one failing client costs only its own append
    }
  }
}

Subscription::Subscription(SubscriberList& list, std::size_t capacity)
    : list_(list), queue_(std::make_shared<EventQueue>(capacity)) {
  list_.add(queue_);
}

// The list owns a reference too, so without this removal the queue would outlive its client and go
// on receiving events.
Subscription::~Subscription() { list_.remove(queue_); }

}  // namespace tavrin::server
