/*
 * Builds log entries from the local clock and turns them into JSON with a fixed key order, which
 * ordered_json preserves.
 */
#include "server/state/log_entry.hpp"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>

#include "core/timestamp.hpp"

namespace tavrin::server {

void to_json(nlohmann::ordered_json& json, const LogEntry& entry) {
  json = nlohmann::ordered_json{{"timestamp", entry.timestamp},
                                {"full_timestamp", entry.full_timestamp},
                                {"message", entry.message},
                                {"level", entry.level}};
}

std::string local_time_of_day() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // Fills the caller's own tm, so threads logging at the same time share no buffer.
  localtime_r(&now, &local);
  return fmt::format("{:%H:%M:%S}", local);
}

LogEntry make_log_entry(std::string_view message, std::string_view level) {
  LogEntry entry;
  entry.timestamp = local_time_of_day();
  // A second clock reading, so around a change of second the two stamps can differ.
  entry.full_timestamp = now_local_iso_timestamp();
  entry.message = message;
  entry.level = level;
  return entry;
}

}  // namespace tavrin::server
