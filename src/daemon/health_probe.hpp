// The health probe: GET /api/health of a server, without a token, and the address forms it
// needs (an IPv6 literal in brackets, a wildcard bind address reached through loopback).
//
//   if (auto reply = query_health("127.0.0.1", 8000)) version = reply->value("version", "?");
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::daemon {

inline constexpr auto kProbeTimeout = std::chrono::seconds(3);
inline constexpr std::string_view kServerId = "tavrin-anpr";

// "http://<host>:<port>", the host in brackets when it is an IPv6 literal.
[[nodiscard]] std::string server_url(std::string_view host, int port);

// Where to reach a server bound to `address`: "0.0.0.0", "*" and "" through 127.0.0.1, "::"
// through ::1; any other address as it is.
[[nodiscard]] std::string probe_address(std::string_view address);

// The decoded health reply when it is a JSON object; nullopt on any failure (refused,
// time-out, error status, not JSON, not an object). Never throws.
[[nodiscard]] std::optional<nlohmann::json> query_health(
    std::string_view host, int port, std::chrono::milliseconds timeout = kProbeTimeout);

// Whether the health reply's "server_id" is this system's.
[[nodiscard]] bool is_anpr_reply(const std::optional<nlohmann::json>& reply);

// query_health at the address (wildcards through loopback) and is_anpr_reply.
[[nodiscard]] bool is_anpr_server(std::string_view host, int port);

}  // namespace tavrin::daemon
