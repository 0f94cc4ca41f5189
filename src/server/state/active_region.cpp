/*
 * Remembers, under one mutex, which shared reader was in place and the region that was read over
 * it. active_region reports that region only while the same reader is still the server's current
 * one.
 */
#include "server/state/active_region.hpp"

#include <mutex>

#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

struct ActiveReader {
  std::mutex mutex;
  std::weak_ptr<const ServerReader> shared;  // never keeps a replaced model alive
  std::string region;
};

ActiveReader& active() {
  static ActiveReader instance;
  return instance;
}

}  // namespace

void note_active_reader(const std::shared_ptr<const ServerReader>& shared,
                        const std::shared_ptr<const ServerReader>& used) {
  if (!shared || !used) return;
  std::string region = used->current_region();
  const std::lock_guard lock(active().mutex);
  active().shared = shared;
  active().region = std::move(region);
}

std::string active_region() {
  const auto shared = state().ocr.load();
  if (!shared) return "";
  {
    const std::lock_guard lock(active().mutex);
    // A note for a reader since destroyed locks to null, and shared is not null here, so it cannot
    // match.
    if (active().shared.lock() == shared && !active().region.empty()) return active().region;
  }
  return shared->current_region();
}

}  // namespace tavrin::server
