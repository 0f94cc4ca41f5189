// The server's watchdog: a thread "health-monitor" that checks every `interval` seconds that
// the detector and the reader are loaded and, after `max_failures` failed checks in a row,
// reloads the models from the shared configuration under state().model_reload_lock. Its
// check() is also the health record of the health routes and the agent status tool.
//
//   auto monitor = std::make_shared<HealthMonitor>(state().config, 30, 3);
//   monitor->start();          // logs "Health monitor started (interval=30s, max_failures=3)"
//   HealthReport report = monitor->check();
//   monitor->stop();           // waits at most 5 s, then leaves the thread to end alone
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "server/state/server_state.hpp"

namespace tavrin::server {

struct HealthReport {
  bool model_loaded = false;  // detector and reader both loaded
  std::int64_t consecutive_failures = 0;
  double uptime = 0.0;  // seconds since the state was made, 2 decimals
  std::int64_t requests_served = 0;
  std::int64_t errors = 0;
  // Both absent when the process figures could not be read.
  std::optional<std::int64_t> pid;
  std::optional<double> memory_mb;  // peak resident size in MiB, 1 decimal
  bool healthy = false;             // equal to model_loaded
};

// Keys in this order: "model_loaded", "consecutive_failures", "uptime", "requests_served",
// "errors", "pid", "memory_mb", "healthy".
void to_json(nlohmann::ordered_json& json, const HealthReport& report);

class HealthMonitor {
 public:
  // What a cycle checks; the monitor's own check() unless a test puts another in.
  using Check = std::function<HealthReport()>;

  // `config` is the shared record a reload loads from (edits to it are seen). Starts nothing.
  explicit HealthMonitor(std::shared_ptr<ConfigHolder> config, double interval = 30,
                         int max_failures = 3, Check check = {});
  ~HealthMonitor();  // stop()
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  // Starts the thread (first check one interval later) and logs that it started. Once.
  void start();
  // Signals the thread and waits for it at most 5 seconds; a thread still busy (a long
  // reload) is then left to end on its own. Logs nothing. Before start: marks the monitor
  // stopped, so it never runs.
  void stop();

  // A new report of this moment. Changes nothing; callable from any thread.
  [[nodiscard]] HealthReport check() const;
  [[nodiscard]] std::int64_t consecutive_failures() const;

  // The longest stop() waits for the thread.
  static constexpr std::chrono::seconds kStopWait{5};

 private:
  struct Shared;  // what the thread uses: it may outlive this object after stop()

  std::shared_ptr<Shared> shared_;
  std::jthread thread_;
};

// The server's running monitor (`health_monitor`); empty when health checks are off.
[[nodiscard]] SharedSlot<HealthMonitor>& health_monitor();

}  // namespace tavrin::server
