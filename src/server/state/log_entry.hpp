// One line of the server's event log, as the log ring keeps it and the live-event clients
// receive it. JSON keys in this order: "timestamp" ("14:03:07"), "full_timestamp"
// ("2025-01-31T14:03:07.123456"), "message", "level".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::server {

struct LogEntry {
  std::string timestamp;       // local time of day, "%H:%M:%S"
  std::string full_timestamp;  // local ISO 8601 date and time, no zone
  std::string message;
  std::string level;  // "info", "success", "warning", "error", or any other text as given
};

void to_json(nlohmann::ordered_json& json, const LogEntry& entry);

// An entry stamped with the local clock, read once for each of the two time stamps.
[[nodiscard]] LogEntry make_log_entry(std::string_view message, std::string_view level);

// The local time of day of the current moment, "%H:%M:%S".
[[nodiscard]] std::string local_time_of_day();

}  // namespace tavrin::server
