// The agent tool server "tavrin-anpr": the MCP server object with its five tools. Every tool
// call answers one text content: the tool's answer as JSON or, for a failure (logged here
// and never counted as a server error), a sentence saying what went wrong, marked as an
// error.
//
//   std::shared_ptr<McpServer> server = create_mcp_server();
//   Json content = call_tool_handler("list_regions", Json::object()).content;
//   // [{"type": "text", "text": "{\"major_regions\": [\"euplus\", ...]}"}]
#pragma once

#include <memory>
#include <string>

#include "mcp/mcp_server.hpp"

namespace tavrin::mcp {

// Whether the MCP transport is built in: always, since it is our own.
inline constexpr bool MCP_AVAILABLE = true;

// A new server named "tavrin-anpr" with the list-tools and call-tool handlers below.
[[nodiscard]] std::shared_ptr<McpServer> create_mcp_server();

// `tools`, the catalogue the server was made with (tool_catalog.hpp).
[[nodiscard]] Json list_tools_handler(const Json& tools);

// The one-element content list of a tool call, with its error mark. Never throws.
[[nodiscard]] McpServer::ToolAnswer call_tool_handler(const std::string& name,
                                                      const Json& arguments) noexcept;

}  // namespace tavrin::mcp
