/*
 * Builds the MCP server object and supplies its two handlers. A tool call goes through
 * `dispatch_tool`, and its answer is serialised into a single text item. An exception from there
 * is logged and becomes an answer marked as an error, so the caller gets a readable sentence
 * instead of a protocol failure.
 */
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

// Text that is not valid UTF-8 keeps its ASCII part.
std::string valid_text(const std::string& text) {
  // Serialising serves purely as the test. If it throws, bytes from 0x80 up are dropped, so
  // "K\xF6ln" becomes "Kln".
  try {
    (void)to_json_text(Json(text));
    return text;
  } catch (const std::exception&) {
    std::string ascii;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    }
    return ascii;
  }
}

// What a person reads for a failed call: which tool failed and why.
std::string failure_text(const std::string& name, const std::exception& failure) {
  const std::string reason = failure.what();
  // `rfind` from position 0 matches only at the start. Such a reason already names the problem, so
  // it gets no prefix.
  if (reason.rfind("Unknown tool: ", 0) == 0) return reason;
  if (name == "detect_plate" || name == "detect_plate_url") {
    return "Could not recognise the image (" + name + "): " + reason;
  }
  return "The tool " + name + " failed: " + reason;
}

}  // namespace

std::shared_ptr<McpServer> create_mcp_server() {
  auto server = std::make_shared<McpServer>(kServerName);
  // The catalogue is built once, here, and kept in the closure; each listing returns that same
  // value.
  server->on_list_tools([tools = tool_catalog()] { return list_tools_handler(tools); });
  server->on_call_tool(call_tool_handler);
  return server;
}

Json list_tools_handler(const Json& tools) {
  log_debug("MCP: Tool list requested");
  return tools;
}

McpServer::ToolAnswer call_tool_handler(const std::string& name, const Json& arguments) noexcept {
  log_info("MCP: Tool call: " + name);
  try {
    return {text_content(to_json_text(dispatch_tool(name, arguments)))};
  } catch (const std::exception& failure) {
    log_error(std::string("MCP tool error: ") + failure.what(), failure);
    try {
      // The reason may quote bytes that are not valid UTF-8, so it is cleaned before it goes into
      // the JSON answer.
      return {text_content(valid_text(failure_text(name, failure))), true};
    } catch (...) {
      return {Json::array(), true};  // no memory left for the text
    }
  }
}

}  // namespace tavrin::mcp
