/*
 * Sorts a decoded JSON value into request, notification or response, and builds the two kinds of
 * reply. `parse_message` checks the envelope first, then lets `method` and `id` decide the kind: a
 * method with an id is a request, a method without one a notification, and no method a response.
 * Each violation throws `JsonRpcError` with `kInvalidRequest`.
 */
#include "mcp/json_rpc.hpp"

namespace tavrin::mcp {
namespace {

// JSON-RPC ids are texts or numbers (null is tolerated for responses to unparsable requests).
bool valid_id(const Json& id) { return id.is_string() || id.is_number() || id.is_null(); }

}  // namespace

JsonRpcMessage parse_message(const Json& value) {
  if (!value.is_object()) throw JsonRpcError(kInvalidRequest, "Invalid Request: not a JSON-RPC message");
  const auto version = value.find("jsonrpc");
  // The version must be the text "2.0"; the number 2.0 is refused.
  if (version == value.end() || *version != "2.0") {
    throw JsonRpcError(kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  JsonRpcMessage message;
  const auto id = value.find("id");
  // Null passes here because a response may carry it; for a request it is refused further down.
  if (id != value.end() && !valid_id(*id)) {
    throw JsonRpcError(kInvalidRequest, "Invalid Request: id must be a string or a number");
  }
  const auto method = value.find("method");
  if (method == value.end()) {
    // Exactly one of the two must be present: both together, or neither, is no valid response.
    const bool answer = value.contains("result") != value.contains("error");
    if (id == value.end() || !answer) {
      throw JsonRpcError(kInvalidRequest, "Invalid Request: neither a request nor a response");
    }
    message.kind = JsonRpcMessage::Kind::kResponse;
    // Only the kind and id are kept; the result or error content is not copied.
    message.id = *id;
    return message;
  }
  if (!method->is_string()) throw JsonRpcError(kInvalidRequest, "Invalid Request: method must be a string");
  message.method = method->get<std::string>();
  if (id == value.end()) {
    message.kind = JsonRpcMessage::Kind::kNotification;
  } else {
    if (id->is_null()) throw JsonRpcError(kInvalidRequest, "Invalid Request: id must not be null");
    message.id = *id;
  }
  const auto params = value.find("params");
  if (params != value.end()) {
    // Positional params, an array, are refused too, so later code can look up params by name.
    if (!params->is_object()) throw JsonRpcError(kInvalidRequest, "Invalid Request: params must be an object");
    message.params = *params;
  }
  return message;
}

Json result_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

}  // namespace tavrin::mcp
