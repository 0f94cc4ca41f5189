/*
 * Answers the protocol's requests from the two installed handlers. `initialize_result` covers the
 * handshake and `answer` the other methods, and both report bad input by throwing `JsonRpcError`.
 */
#include "mcp/mcp_server.hpp"

#include "mcp/protocol_versions.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::mcp {

Json McpServer::initialize_result(const Json& params) const {
  const auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string()) {
    throw JsonRpcError(kInvalidParams, "Invalid params: protocolVersion must be a string");
  }
  Json capabilities = Json::object();
  // Tools are announced only when a list handler is installed, so handlers must be set before the
  // first handshake.
  if (list_tools_) capabilities["tools"] = Json{{"listChanged", false}};
  return Json{{"protocolVersion", negotiate_version(requested->get<std::string>())},
              {"capabilities", std::move(capabilities)},
              {"serverInfo", Json{{"name", name_}, {"version", server::pkg_version()}}}};
}

Json McpServer::answer(const JsonRpcMessage& request) const {
  const std::string& method = request.method;
  if (method == "ping") return Json::object();
  // Without its handler a method falls through to "Method not found", like an unknown one.
  if (method == "tools/list" && list_tools_) return Json{{"tools", list_tools_()}};
  if (method == "tools/call" && call_tool_) {
    const auto name = request.params.find("name");
    if (name == request.params.end() || !name->is_string()) {
      throw JsonRpcError(kInvalidParams, "Invalid params: name must be a string");
    }
    // Absent or null arguments both become an empty object; a list or a text is refused.
    Json arguments = request.params.value("arguments", Json::object());
    if (arguments.is_null()) arguments = Json::object();
    if (!arguments.is_object()) {
      throw JsonRpcError(kInvalidParams, "Invalid params: arguments must be an object");
    }
    ToolAnswer answer = call_tool_(name->get<std::string>(), arguments);
    // A failed tool is still a normal result, flagged by `isError`; only malformed requests become
    // protocol errors.
    return Json{{"content", std::move(answer.content)}, {"isError", answer.is_error}};
  }
  throw JsonRpcError(kMethodNotFound, "Method not found");
}

}  // namespace tavrin::mcp
