#include "app/lifespan.hpp"

#include <filesystem>
#include <memory>

#include "app/mcp_mount.hpp"
#include "config/config_dirs.hpp"
#include "core/errors.hpp"
#include "core/private_directories.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/executor.hpp"
#include "server/state/health_monitor.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"
#include "store/anpr_database.hpp"

namespace tavrin::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Our folders are owner-only (700), as the home and configuration folders are everywhere.
void make_directory(const fs::path& path) {
  std::error_code error;
  create_private_directories(path, error);
  if (error) throw OSError("Could not create " + path.string() + ": " + error.message());
}

// The "key" of a section that must be there: a missing section or key stops the start-up.
const Json& required(const Json& config, const char* section, const char* key = nullptr) {
  const auto found = config.find(section);
  if (found == config.end()) throw KeyError(std::string("'") + section + "'");
  if (key == nullptr) return *found;
  const auto value = found->find(key);
  if (value == found->end()) throw KeyError(std::string("'") + key + "'");
  return *value;
}

void start_up(const HealthSettings& health) {
  const fs::path config_dir = get_config_dir();
  make_directory(config_dir);
  make_directory(config_dir / "logs");

  const Json config = state().config->get();
  const Json& storage = required(config, "storage");
  const std::string database = storage.contains("database")
                                   ? value_text(storage["database"])
                                   : (config_dir / "server_history.db").string();
  // When a commit reaches the disk: FULL (the default) at each commit, NORMAL at checkpoints.
  const Durability durability = storage.contains("synchronous")
                                    ? parse_durability(value_text(storage["synchronous"]))
                                    : Durability::kFull;
  state().db.store(std::make_shared<ANPRDatabase>(database, durability));

  const fs::path results = config_dir / "results";
  make_directory(results);
  state().results_dir.set(results);

  (void)init_models(config);

  const Json models = config.value("models", Json::object());
  const std::string backend = value_text(models.value("backend", Json("cpu")));
  add_log("Server ready on " + value_text(required(config, "server", "host")) + ":" +
              value_text(required(config, "server", "port")) +
              " (threads=" + std::to_string(executor().size()) + ", backend=" + backend + ")",
          "success");

  if (health.enabled) {
    auto monitor = std::make_shared<HealthMonitor>(state().config, health.interval, health.max_failures);
    health_monitor().store(monitor);
    monitor->start();
  }
  mcp_startup();
}

void shut_down() {
  mcp_shutdown();
  if (const auto monitor = health_monitor().load()) monitor->stop();
  executor().shutdown_dropping_queued(kWorkerShutdownWait);
  release_mmc();
  // Closes the store's connections once no recognition holds it any more; the last one to
  // close folds the write-ahead log back into the file.
  state().db.store(nullptr);
  add_log("Server shutting down", "info");
}

}  // namespace

http::Lifespan make_lifespan(HealthSettings health) {
  return {[health] { start_up(health); }, [] { shut_down(); }};
}

}  // namespace tavrin::server
