#include "mcp/agent_tool_server.hpp"

#include "core/json_text.hpp"
#include "mcp/module_log.hpp"
#include "mcp/tool_catalog.hpp"
#include "mcp/tool_dispatch.hpp"

namespace tavrin::mcp {
namespace {

constexpr const char* kServerName = "tavrin-anpr";

Json text_content(std::string text) {
  return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

// A failure text that is not valid UTF-8 keeps its ASCII part.
Json error_content(const std::string& text) {
  try {
    return text_content(to_json_text(Json{{"error", text}}));
  } catch (const std::exception&) {
    std::string ascii;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    }
    return text_content(to_json_text(Json{{"error", ascii}}));
  }
}

}  // namespace

std::shared_ptr<McpServer> create_mcp_server() {
  auto server = std::make_shared<McpServer>(kServerName);
  server->on_list_tools([tools = tool_catalog()] { return list_tools_handler(tools); });
  server->on_call_tool(call_tool_handler);
  return server;
}

Json list_tools_handler(const Json& tools) {
  log_debug("MCP: Tool list requested");
  return tools;
}

Json call_tool_handler(const std::string& name, const Json& arguments) noexcept {
  log_info("MCP: Tool call: " + name);
  try {
    return text_content(to_json_text(dispatch_tool(name, arguments)));
  } catch (const std::exception& failure) {
    log_error(std::string("MCP tool error: ") + failure.what(), failure);
    return error_content(failure.what());
  }
}

}  // namespace tavrin::mcp
