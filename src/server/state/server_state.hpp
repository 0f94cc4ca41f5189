// The server's shared state: the one ServerState object that routes, background work and
// agent tools read and write, and the live-event clients beside it. Each field is safe to
// read and replace from any thread: objects in slots (a reload frees nothing in use),
// counters and flags atomic, texts and records guarded.
//
//   auto detector = state().detector.load();    // kept alive for this use
//   state().request_count.fetch_add(1);
//   add_log("Server ready", "success");          // see add_log.hpp
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/server_config.hpp"
#include "core/url_guard.hpp"
#include "recognition/pipeline_interfaces.hpp"
#include "server/state/log_ring.hpp"
#include "server/state/quota_flag.hpp"
#include "server/state/region_readers.hpp"
#include "server/state/shared_slot.hpp"
#include "server/state/subscriber_list.hpp"
#include "store/anpr_database.hpp"

namespace tavrin::server {

// The server configuration in force, one record shared by the state and the health
// monitor: edits made through it are seen by every later reload.
using ConfigHolder = Guarded<ServerConfig>;

class ServerState {
 public:
  ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  SharedSlot<const PipelineDetector> detector;
  // The shared plate reader at the default region; readers for other regions come from it.
  SharedSlot<const ServerReader> ocr;
  Guarded<std::string> default_region{"univ"};
  SharedSlot<MMCBackend> mmc;
  // The configured back-end name, lower-cased: "cloud", "local" or another text (cloud).
  Guarded<std::string> mmc_backend{"cloud"};
  // The cloud quota is used up for today (see quota_flag.hpp).
  QuotaFlag mmc_quota_exhausted;
  std::atomic<std::int64_t> mmc_calls_today{0};
  std::atomic<std::int64_t> mmc_daily_limit{0};
  // The usage address carries no secret; the query built on it does (never logged).
  Guarded<std::string> mmc_usage_url;
  Guarded<std::string> mmc_user_id;
  Guarded<std::string> mmc_signature;
  Guarded<std::string> api_token;
  // Seconds since the epoch when the state was made (the server module's loading).
  const double start_time;
  // Seconds since start_time, to two decimals, as the health and statistics views show it.
  [[nodiscard]] double uptime() const;
  std::atomic<std::int64_t> request_count{0};
  std::atomic<std::int64_t> error_count{0};
  // Held for a whole model reload (health monitor, run-time model change).
  std::recursive_mutex model_reload_lock;
  std::atomic<bool> model_reload_in_progress{false};
  const std::shared_ptr<ConfigHolder> config;
  SharedSlot<ANPRDatabase> db;
  LogRing log_queue;
  Guarded<std::optional<std::filesystem::path>> results_dir;
  // How the addresses of images fetched by URL are resolved and which may be connected to
  // (public unicast only; tests put a fake image host here).
  Guarded<http::AddressRules> image_address_rules;
};

// The one server state, made when the program starts. Thread-safe.
[[nodiscard]] ServerState& state();

// The live-event clients (`_sse_subscribers`). Thread-safe.
[[nodiscard]] SubscriberList& sse_subscribers();

// The package version the server reports (`_pkg_version`).
[[nodiscard]] const char* pkg_version() noexcept;

}  // namespace tavrin::server
