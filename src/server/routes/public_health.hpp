// What GET /api/health shows a caller who is not signed in: a fixed handful of keys of the
// full health record, in a fixed order.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrin::server {

inline constexpr std::array<std::string_view, 9> kPublicHealth = {
    "server_id",  "status",           "version",     "sdk_version", "models_loaded",
    "started_by", "detector_version", "ocr_version", "uptime"};

// The record with exactly the kPublicHealth keys in that order, each holding the value of
// `full` (null where `full` has none or is not an object).
[[nodiscard]] nlohmann::ordered_json public_health(const nlohmann::ordered_json& full);

}  // namespace tavrin::server
