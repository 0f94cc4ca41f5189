// The low-level MCP server: a name, a list-tools handler and a call-tool handler, and the
// answers to the protocol's requests (initialize, ping, tools/list, tools/call). The HTTP
// transport (session_manager.hpp) hands it one request at a time.
//
//   McpServer server("tavrin-anpr");
//   server.on_list_tools([] { return tools; });
//   server.on_call_tool([](const std::string& name, const Json& arguments) {
//     return McpServer::ToolAnswer{content};
//   });
//   Json result = server.answer(request);   // throws JsonRpcError
#pragma once

#include <functional>
#include <string>

#include "mcp/json_rpc.hpp"

namespace tavrin::mcp {

class McpServer {
 public:
  // The tool records, each {"name", "description", "inputSchema"}.
  using ListTools = std::function<Json()>;
  // The answer of one tool call: its content list, and whether the call failed (the
  // content then says why). The handler must not throw for a tool's own failure.
  struct ToolAnswer {
    Json content;
    bool is_error = false;
  };
  using CallTool = std::function<ToolAnswer(const std::string& name, const Json& arguments)>;

  explicit McpServer(std::string name) : name_(std::move(name)) {}

  void on_list_tools(ListTools handler) { list_tools_ = std::move(handler); }
  void on_call_tool(CallTool handler) { call_tool_ = std::move(handler); }
  [[nodiscard]] const std::string& name() const { return name_; }

  // The result of "initialize", in the protocol version negotiated from the client's (see
  // protocol_versions.hpp). Throws JsonRpcError (kInvalidParams) when the params carry no
  // protocolVersion text.
  [[nodiscard]] Json initialize_result(const Json& params) const;

  // The result of one request other than "initialize". Throws JsonRpcError: kMethodNotFound
  // "Method not found" for a method it does not offer, kInvalidParams for bad params.
  // Thread-safe when the handlers are.
  [[nodiscard]] Json answer(const JsonRpcMessage& request) const;

 private:
  std::string name_;
  ListTools list_tools_;
  CallTool call_tool_;
};

}  // namespace tavrin::mcp
