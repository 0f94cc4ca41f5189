/*
 * A background thread sleeps for the interval, runs a check and, once enough checks in a row have
 * failed, empties the model slots and loads them again. What it needs of the monitor sits in a
 * Shared block that both own, so the thread can outlast the monitor. One mutex and condition
 * variable carry two signals: stop_requested to the thread, and finished back to stop(). The
 * settings in Shared are written by the constructor and only read afterwards.
 */
#include "server/state/health_monitor.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "core/float_text.hpp"
#include "server/state/add_log.hpp"
#include "server/state/model_management.hpp"

namespace tavrin::server {

struct HealthMonitor::Shared {
  std::shared_ptr<ConfigHolder> config;
  double interval = 30;
  int max_failures = 3;
  Check check;
  // Atomic because check() and consecutive_failures() read it from other threads without taking
  // the mutex.
  std::atomic<std::int64_t> consecutive_failures{0};

  std::mutex mutex;
  std::condition_variable signal;
  bool stop_requested = false;
  bool finished = false;

  HealthReport run_check() const;
  void run();
  void cycle();
  void reload_models();
  void reload_models_locked();
};

namespace {

// 30 -> "30", 0.05 -> "0.05".
std::string number_text(double value) {
  // The bound keeps the cast within long long; larger values, infinities and NaN fail the test and
  // go to float_repr.
  return std::floor(value) == value && std::abs(value) < 1e15
             ? std::to_string(static_cast<long long>(value))
             : float_repr(value);
}

HealthReport report_of(std::int64_t consecutive_failures) {
  ServerState& shared = state();
  HealthReport report;
  report.model_loaded = shared.detector.load() != nullptr && shared.ocr.load() != nullptr;
  report.consecutive_failures = consecutive_failures;
  report.uptime = shared.uptime();
  report.requests_served = shared.request_count.load();
  report.errors = shared.error_count.load();
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    report.pid = static_cast<std::int64_t>(getpid());
    // This is a peak, so it does not fall when models are released. 153600 KiB becomes 150.0.
    report.memory_mb = round_to(static_cast<double>(usage.ru_maxrss) / 1024.0, 1);  // KiB
  }
  report.healthy = report.model_loaded;
  return report;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const HealthReport& report) {
  json = nlohmann::ordered_json{{"model_loaded", report.model_loaded},
                                {"consecutive_failures", report.consecutive_failures},
                                {"uptime", report.uptime},
                                {"requests_served", report.requests_served},
                                {"errors", report.errors}};
  // A figure that could not be read leaves its key out instead of writing null.
  if (report.pid) json["pid"] = *report.pid;
  if (report.memory_mb) json["memory_mb"] = *report.memory_mb;
  json["healthy"] = report.healthy;
}

HealthReport HealthMonitor::Shared::run_check() const {
  // An injected check supplies the whole report, including its failure count; cycle() still keeps
  // its own count.
  return check ? check() : report_of(consecutive_failures.load());
}

void HealthMonitor::Shared::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex);
      const auto wait = std::chrono::duration<double>(interval);
      // The predicate is tested before sleeping, so a stop requested earlier ends the loop without
      // a check, and a spurious wake-up does not start a cycle early.
      if (signal.wait_for(lock, wait, [this] { return stop_requested; })) break;
    }
    try {
      cycle();
    } catch (const std::exception& error) {  // the watchdog outlives a failed cycle
      add_log(std::string("Health monitor cycle failed: ") + error.what(), "error");
    } catch (...) {
      add_log("Health monitor cycle failed", "error");
    }
  }
  const std::lock_guard lock(mutex);
  // Set under the mutex, so the change cannot fall between stop() testing the flag and going to
  // sleep.
  finished = true;
  signal.notify_all();
}

void HealthMonitor::Shared::cycle() {
  // The slots can be empty during a reload, so this cycle is skipped without changing the failure
  // count.
  if (state().model_reload_in_progress.load()) return;  // another reload is under way
  const HealthReport report = run_check();
  if (report.healthy) {
    if (consecutive_failures.load() > 0) add_log("Health recovered", "success");
    consecutive_failures = 0;
    return;
  }
  const std::int64_t failures = ++consecutive_failures;
  add_log("Health check failed (" + std::to_string(failures) + "/" + std::to_string(max_failures) +
              "): model=" + (report.model_loaded ? "OK" : "MISSING"),
          "warning");
  // A failed reload leaves the count standing. With a limit of 3, the third failure reloads, and
  // if that fails the next check logs 4/3 and reloads again.
  if (failures >= max_failures) {
    add_log("Max failures reached -- attempting model reload...", "error");
    reload_models();
  }
}

void HealthMonitor::Shared::reload_models() {
  try {
    const std::lock_guard lock(state().model_reload_lock);
    state().model_reload_in_progress = true;
    // Clears the flag on every way out. Being declared after the lock, it is destroyed first, so
    // the flag drops while the lock is still held.
    struct ClearFlag {
      ~ClearFlag() { state().model_reload_in_progress = false; }
    } clear_flag;
    reload_models_locked();
  } catch (const std::exception& error) {
    add_log(std::string("Model reload error: ") + error.what(), "error");
  }
}

void HealthMonitor::Shared::reload_models_locked() {
  try {
    // Both slots are emptied before loading, so the old models need not stay in memory beside the
    // new ones unless a recognition still holds them. Until loading succeeds, checks report the
    // model as missing.
    state().detector.store(nullptr);
    state().ocr.store(nullptr);
    if (init_models(config->get())) {
      consecutive_failures = 0;
      add_log("Model reload successful", "success");
    } else {
      add_log("Model reload failed -- will retry next interval", "error");
    }
  } catch (const std::exception& error) {
    add_log(std::string("Model reload exception: ") + error.what(), "error");
  }
}

HealthMonitor::HealthMonitor(std::shared_ptr<ConfigHolder> config, double interval,
                             int max_failures, Check check)
    : shared_(std::make_shared<Shared>()) {
  shared_->config = std::move(config);
  shared_->interval = interval;
  shared_->max_failures = max_failures;
  shared_->check = std::move(check);
}

HealthMonitor::~HealthMonitor() { stop(); }

void HealthMonitor::start() {
  // The thread captures a copy of the shared pointer and not this, which is what makes detaching
  // it in stop() possible.
  thread_ = std::jthread([shared = shared_] { shared->run(); });
  pthread_setname_np(thread_.native_handle(), "health-monitor");  // named before start returns
  add_log("Health monitor started (interval=" + number_text(shared_->interval) +
          "s, max_failures=" + std::to_string(shared_->max_failures) + ")");
}

void HealthMonitor::stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop_requested = true;
  shared_->signal.notify_all();
  // Never started, or already joined or detached by an earlier stop(), as when the destructor
  // follows an explicit call.
  if (!thread_.joinable()) return;
  // Waiting gives up the mutex, which the thread needs in order to see the request and to set
  // finished.
  const bool ended =
      shared_->signal.wait_for(lock, kStopWait, [this] { return shared_->finished; });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // it holds its own share of the state it needs
  }
}

HealthReport HealthMonitor::check() const {
  // Builds the standard report even when a check was injected; only the cycles use that one.
  return report_of(shared_->consecutive_failures.load());
}

std::int64_t HealthMonitor::consecutive_failures() const {
  return shared_->consecutive_failures.load();
}

SharedSlot<HealthMonitor>& health_monitor() {
  static SharedSlot<HealthMonitor> slot;
  return slot;
}

}  // namespace tavrin::server
