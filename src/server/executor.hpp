// The server's worker pool as the routes see it (`executor`): none until the application
// makes one, replaced whole by a resize, shut down at the end. A job is always queued on the
// pool in place at that moment, and a replaced pool finishes every job it was given.
//
//   executor().replace(4);                              // the application's start
//   auto done = executor().submit([&] { return recognise(); });
//   auto previous = executor().replace(8);              // PUT /api/threads
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "core/errors.hpp"
#include "server/worker_pool.hpp"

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

  // The pool's size and its waiting jobs; 0 without a pool.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t queued() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<WorkerPool> pool_;
};

// The server's one worker pool slot. Thread-safe.
[[nodiscard]] Executor& executor();

}  // namespace tavrin::server
