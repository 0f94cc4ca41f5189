/*
 * Swaps pools under the exclusive lock but shuts the old one down after releasing it, so a long
 * drain does not hold up submit, size or queued on the new pool.
 */
#include "server/state/executor.hpp"

namespace tavrin::server {

Executor::~Executor() { shutdown(); }

std::size_t Executor::replace(std::size_t threads) {
  // Built before the exchange: if the construction throws, the old pool stays in place.
  auto fresh = std::make_shared<WorkerPool>(threads);
  std::shared_ptr<WorkerPool> previous;
  {
    const std::unique_lock lock(mutex_);
    previous = std::exchange(pool_, std::move(fresh));
  }
  // Every job of the old pool was queued before the exchange, so this waits for all of them.
  if (!previous) return 0;
  previous->shutdown();
  return previous->size();
}

void Executor::shutdown() {
  std::shared_ptr<WorkerPool> previous;
  {
    const std::unique_lock lock(mutex_);
    previous = std::exchange(pool_, nullptr);
  }
  if (previous) previous->shutdown();
}

bool Executor::shutdown_dropping_queued(std::chrono::milliseconds limit) {
  std::shared_ptr<WorkerPool> previous;
  {
    const std::unique_lock lock(mutex_);
    previous = std::exchange(pool_, nullptr);
  }
  if (!previous || previous->shutdown_dropping_queued(limit)) return true;
  const std::unique_lock lock(mutex_);
  // Keeping the pointer stops this function from destroying a pool whose jobs still run. The lock
  // is taken again because late_pools_ shares mutex_.
  late_pools_.push_back(std::move(previous));
  return false;
}

std::size_t Executor::size() const {
  const std::shared_lock lock(mutex_);
  return pool_ ? pool_->size() : 0;
}

std::size_t Executor::queued() const {
  const std::shared_lock lock(mutex_);
  return pool_ ? pool_->queued() : 0;
}

Executor& executor() {
  static Executor instance;
  return instance;
}

}  // namespace tavrin::server
