// Runs one job per item on a few threads and hands the results back on the calling thread
// in the items' order, so that a command's output reads as if it had worked through them
// one by one. At most `window` results wait ahead of the one being handed back, which bounds
// the memory of a long run.
//
//   run_in_order<int>(images.size(), 4, 8, [&](std::size_t i) { return work(i); },
//                     [&](std::size_t i, int result) { print(i, result); });
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin::cli {

// Calls `work(i)` for every i below `count` on `threads` threads (the calling thread alone
// for one) and `consume(i, result)` on the calling thread for i = 0, 1, 2, ... `work` must
// not throw; an exception from `consume` stops the run after the jobs in progress.
template <typename Result, typename Work, typename Consume>
void run_in_order(std::size_t count, std::size_t threads, std::size_t window, Work&& work,
                  Consume&& consume) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) consume(i, work(i));
    return;
  }
  window = std::max(window, threads);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> results(count);
  std::size_t next_job = 0;
  std::size_t consumed = 0;
  bool stopping = false;

  const auto worker = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock,
                   [&] { return stopping || next_job >= count || next_job < consumed + window; });
      if (stopping || next_job >= count) return;
      const std::size_t job = next_job++;
      lock.unlock();
      Result result = work(job);
      lock.lock();
      results[job] = std::move(result);
      changed.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  // Stops and joins the workers however the loop below ends.
  struct Stop {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopping;
    std::vector<std::jthread>& pool;
    ~Stop() {
      {
        const std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
      pool.clear();
    }
  } stop{mutex, changed, stopping, pool};
  for (std::size_t t = 0; t < std::min(threads, count); ++t) pool.emplace_back(worker);

  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return results[i].has_value(); });
    Result result = std::move(*results[i]);
    results[i].reset();
    lock.unlock();
    consume(i, std::move(result));
    lock.lock();
    consumed = i + 1;
    changed.notify_all();
  }
}

}  // namespace tavrin::cli
