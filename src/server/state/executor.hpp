// The server's worker pool as the routes see it (`executor`): none until the application
// makes one, replaced whole by a resize, shut down at the end. A job is always queued on the
// pool in place at that moment, and a replaced pool finishes every job it was given.
//
//   executor().replace(4);                              // the application's start
//   auto done = executor().submit([&] { return recognise(); });
//   auto previous = executor().replace(8);              // PUT /api/threads
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "server/state/worker_pool.hpp"

namespace tavrin::server {

class Executor {
 public:
  Executor() = default;
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Puts a new pool of `threads` workers in place, then shuts the previous one down, waiting
  // for the jobs it holds. Returns the previous pool's size, 0 when there was none.
  std::size_t replace(std::size_t threads);

  // Queues `job` on the pool in place. Throws RuntimeError "Worker pool not running" when
  // there is none. Thread-safe.
  template <typename Job>
  [[nodiscard]] std::future<std::invoke_result_t<Job&>> submit(Job job) {
    const std::shared_lock lock(mutex_);
    if (!pool_) throw RuntimeError("Worker pool not running");
    return pool_->submit(std::move(job));
  }

  // Takes the pool out and shuts it down, waiting for the jobs it holds; later submissions
  // fail until the next replace.
  void shutdown();
  // The server's stop: takes the pool out, drops its queued jobs and waits at most `limit`
  // for the running ones. A pool whose jobs outlast the wait is kept (its late jobs still
  // hold what they use) and joined when the executor itself goes. Returns whether the
  // running jobs ended in time.
  bool shutdown_dropping_queued(std::chrono::milliseconds limit);

  // The pool's size and its waiting jobs; 0 without a pool.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t queued() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<WorkerPool> pool_;
  std::vector<std::shared_ptr<WorkerPool>> late_pools_;  // stopped, jobs still running
};

// The server's one worker pool slot. Thread-safe.
[[nodiscard]] Executor& executor();

}  // namespace tavrin::server
