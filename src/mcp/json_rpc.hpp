// JSON-RPC 2.0 as the agent endpoint speaks it: one message per HTTP request (no batches),
// ids echoed exactly as sent, and the error objects of the standard codes.
//
//   JsonRpcMessage message = parse_message(body);   // throws JsonRpcError(-32600, ...)
//   Json reply = result_message(message.id, {{"tools", tools}});
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tavrin::mcp {

using Json = nlohmann::ordered_json;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
// Transport-level refusals (no session, unsupported version, ...), as MCP servers use it.
inline constexpr int kServerError = -32000;
inline constexpr int kSessionNotFound = -32001;

// A failure that is answered as a JSON-RPC error object.
class JsonRpcError : public std::runtime_error {
 public:
  JsonRpcError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] int code() const noexcept { return code_; }

 private:
  int code_;
};

struct JsonRpcMessage {
  enum class Kind { kRequest, kNotification, kResponse };
  Kind kind = Kind::kRequest;
  std::string method;          // empty for a response
  Json id;                     // null for a notification
  Json params = Json::object();  // absent params: an empty object
};

// Classifies one decoded message. Throws JsonRpcError(kInvalidRequest) for anything that is
// not a JSON-RPC 2.0 request, notification or response (an array included).
[[nodiscard]] JsonRpcMessage parse_message(const Json& value);

// {"jsonrpc": "2.0", "id": id, "result": result}
[[nodiscard]] Json result_message(const Json& id, Json result);
// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}
[[nodiscard]] Json error_message(const Json& id, int code, const std::string& message);

}  // namespace tavrin::mcp
