// The agent tool server's own log: lines on standard error under the module's dotted name
// ("INFO:tavrin_anpr.tavrin_anpr_server_mcp:MCP: Tool call: list_regions"). It never goes
// through add_log, so tool calls reach neither the log view nor the live-event stream.
//
//   log_info("MCP: Tool call: " + name);
//   log_error("MCP tool error: " + text, failure);   // the failure's kind on a second line
#pragma once

#include <exception>
#include <string_view>

namespace tavrin::mcp {

inline constexpr std::string_view kLoggerName = "tavrin_anpr.tavrin_anpr_server_mcp";

// Written only when TAVRIN_VERBOSE is at least 1.
void log_debug(std::string_view message) noexcept;
void log_info(std::string_view message) noexcept;
void log_error(std::string_view message, const std::exception& failure) noexcept;

}  // namespace tavrin::mcp
