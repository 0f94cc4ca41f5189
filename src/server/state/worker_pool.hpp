// The worker pool that runs recognitions: a fixed number of threads taking jobs in the order
// they were submitted, each job's result (or error) handed back through a future.
//
//   WorkerPool pool(4);
//   std::future<PipelineResult> done = pool.submit([&] { return process_image(bytes); });
//   pool.shutdown();   // runs what was submitted, then joins (the destructor does the same)
//   pool.shutdown_dropping_queued(10s);   // the server's stop: queued jobs are dropped
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin::server {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one).
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; its result or exception arrives through the future. Throws RuntimeError
  // "cannot schedule new futures after shutdown" once shutdown has begun. Thread-safe.
  template <typename Job>
  [[nodiscard]] std::future<std::invoke_result_t<Job&>> submit(Job job) {
    using Result = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    enqueue([task] { (*task)(); });
    return result;
  }

  // Refuses new jobs, waits until every submitted job has run, and joins the workers.
  // Called again, it returns at once. Thread-safe; not from a worker of this pool.
  void shutdown();

  // Refuses new jobs and drops the queued ones (their futures report a broken promise), then
  // waits at most `limit` for the running jobs. True when they ended and the workers are
  // joined; false leaves the late ones running, joined by shutdown() or the destructor.
  // Thread-safe; not from a worker of this pool.
  bool shutdown_dropping_queued(std::chrono::milliseconds limit);

  [[nodiscard]] std::size_t size() const noexcept { return workers_.size(); }
  // Jobs waiting for a worker (not those being run).
  [[nodiscard]] std::size_t queued() const;

 private:
  void enqueue(std::function<void()> job);
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_stopped_;
  std::size_t live_workers_ = 0;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::mutex join_mutex_;  // one shutdown joins, later ones wait for it
  std::vector<std::thread> workers_;
};

}  // namespace tavrin::server
