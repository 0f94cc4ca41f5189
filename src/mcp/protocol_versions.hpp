// The MCP protocol versions the endpoint speaks, newest first, and the choice made at
// initialisation: the client's version when it is one of them, else the newest.
//
//   negotiate_version("2025-06-18") == "2025-06-18";  negotiate_version("1999-01-01") == "2025-11-25"
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin::mcp {

inline constexpr std::array<std::string_view, 4> kProtocolVersions = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

[[nodiscard]] bool supported_version(std::string_view version);
[[nodiscard]] std::string negotiate_version(std::string_view requested);
// The supported versions joined with ", " (for refusals).
[[nodiscard]] std::string supported_versions_text();

}  // namespace tavrin::mcp
