#include "server/state/worker_pool.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace tavrin::server {

WorkerPool::WorkerPool(std::size_t threads) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  workers_.reserve(count);
  live_workers_ = count;
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) throw RuntimeError("cannot schedule new futures after shutdown");
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {  // stopping, and nothing is left to run
        if (--live_workers_ == 0) all_stopped_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();  // a packaged task: the job's exception goes to its future
  }
}

void WorkerPool::shutdown() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const std::lock_guard join_lock(join_mutex_);
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool WorkerPool::shutdown_dropping_queued(std::chrono::milliseconds limit) {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a dropped task's future gets its broken promise here
  {
    std::unique_lock lock(mutex_);
    if (!all_stopped_.wait_for(lock, limit, [this] { return live_workers_ == 0; })) return false;
  }
  shutdown();  // every worker has returned: this only joins
  return true;
}

std::size_t WorkerPool::queued() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace tavrin::server
