/*
 * Turns each HTTP request into one JSON-RPC exchange. handle_request() checks that the manager is
 * running, then the session, then the HTTP method; post() checks headers and body before it hands
 * the message to initialize() or answer_request(). Expected refusals are returned as responses,
 * while unexpected exceptions end in a 500 at the outermost level. mutex_ guards only the two
 * state flags and the sweeper's wait; the session store has its own lock, so requests run side by
 * side.
 */
#include "mcp/session_manager.hpp"

#include <iostream>

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "mcp/protocol_versions.hpp"

namespace tavrin::mcp {
namespace {

constexpr const char* kSessionHeader = "Mcp-Session-Id";
constexpr const char* kVersionHeader = "MCP-Protocol-Version";

// A transport refusal: the status with a JSON-RPC error that answers no request.
http::Response refusal(int status, int code, const std::string& message) {
  return http::Response::json(error_message(nullptr, code, message), status);
}

http::Response method_not_allowed() {
  http::Response response = refusal(405, kServerError, "Method not allowed.");
  response.set_header("Allow", "POST, DELETE");
  return response;
}

http::Response session_required() {
  return refusal(400, kServerError, "Bad Request: Mcp-Session-Id header is required");
}

// One JSON-RPC message as a complete event stream of one event.
http::Response event_message(const Json& message) {
  http::Response response = http::Response::bytes(
      "event: message\ndata: " + to_json_text(message, kCompactJsonStyle) + "\n\n",
      "text/event-stream");
  response.set_header("Cache-Control", "no-cache");
  return response;
}

http::Response empty_answer(int status) {
  http::Response response;
  response.status = status;
  return response;
}

bool accepts_both(const http::Request& request) {
  const std::string accept = request.header("Accept").value_or("");
  return accept.find("application/json") != std::string::npos &&
         accept.find("text/event-stream") != std::string::npos;
}

}  // namespace

SessionManager::SessionManager(std::shared_ptr<const McpServer> server, SessionLimits limits)
    : server_(std::move(server)), sessions_(std::move(limits)) {}

SessionManager::~SessionManager() { stop(); }

void SessionManager::run() {
  const std::lock_guard lock(mutex_);
  // A second thread must not be assigned over a running one, because std::thread terminates the
  // process when a joinable thread is overwritten.
  if (running_ || stopped_) return;
  running_ = true;
  sweeper_ = std::thread([this] { sweep_until_stopped(); });
}

void SessionManager::stop() {
  {
    // The flag changes under the mutex, so the sweeper cannot miss it between testing its
    // condition and starting to wait. The lock ends before the join, since the sweeper needs the
    // same mutex to wake up and leave.
    const std::lock_guard lock(mutex_);
    running_ = false;
    stopped_ = true;
  }
  wake_.notify_all();
  // Not joinable when run() was never called. A thread cannot join itself, hence the id
  // comparison.
  if (sweeper_.joinable() && sweeper_.get_id() != std::this_thread::get_id()) sweeper_.join();
  sessions_.clear();
}

void SessionManager::sweep_until_stopped() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // True means that stop() was called, so the loop ends at once; false means that a full
    // interval passed and a sweep is due.
    if (wake_.wait_for(lock, sessions_.limits().sweep_interval, [this] { return stopped_; })) break;
    // Released during the sweep so that requests checking running_ are not held up by it.
    lock.unlock();
    (void)sessions_.sweep();
    lock.lock();
  }
}

http::Response SessionManager::handle_request(const http::Request& request) {
  try {
    {
      // Held for the flag test alone; a slow tool call must not keep other requests waiting here.
      const std::lock_guard lock(mutex_);
      if (!running_) return refusal(503, kServerError, "Service Unavailable: the MCP session manager is not running");
    }
    const std::optional<std::string> session_id = request.header(kSessionHeader);
    // Looked up before the method is examined, so an unknown or expired id gives 404 for any
    // method, a repeated DELETE included. A known id counts as used even if the request is refused
    // further on.
    if (session_id && !sessions_.touch(*session_id)) {
      return refusal(404, kSessionNotFound, "Session not found");
    }
    if (request.method == "POST") return post(request, session_id);
    if (request.method == "GET") return session_id ? method_not_allowed() : session_required();
    if (request.method == "DELETE") {
      if (!session_id) return session_required();
      sessions_.close(*session_id);
      return empty_answer(200);
    }
    return method_not_allowed();
  } catch (const std::exception& error) {
    // The details go to the error log only; the client gets a fixed text.
    std::cerr << "MCP transport error: " + describe_error(error) + "\n" << std::flush;
    return refusal(500, kServerError, "Internal Server Error");
  }
}

http::Response SessionManager::post(const http::Request& request,
                                    const std::optional<std::string>& session_id) {
  if (!accepts_both(request)) {
    return refusal(406, kServerError,
                   "Not Acceptable: Client must accept both application/json and text/event-stream");
  }
  if (request.media_type() != "application/json") {
    return refusal(415, kServerError, "Unsupported Media Type: Content-Type must be application/json");
  }
  try {
    // Works on the raw text, so that too deep a body is refused before a JSON tree is built from
    // it.
    check_json_nesting(request.body);
  } catch (const JsonTooDeep& error) {
    return refusal(400, kParseError, std::string("Parse error: ") + error.what());
  }
  // With exceptions switched off, a syntax error gives a discarded value, tested next.
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return refusal(400, kParseError, "Parse error: Invalid JSON");
  if (body.is_array()) return refusal(400, kInvalidRequest, "Invalid Request: batches are not supported");
  JsonRpcMessage message;
  try {
    message = parse_message(body);
  } catch (const JsonRpcError& error) {
    return refusal(400, error.code(), error.what());
  }
  if (message.method == "initialize") {
    if (message.kind != JsonRpcMessage::Kind::kRequest) {
      return refusal(400, kInvalidRequest, "Invalid Request: initialize must be a request");
    }
    if (session_id) return refusal(400, kInvalidRequest, "Invalid Request: Server already initialized");
    return initialize(message);
  }
  if (!session_id) return session_required();
  // A missing version header is accepted; one that is present must name a supported version.
  if (const auto version = request.header(kVersionHeader); version && !supported_version(*version)) {
    return refusal(400, kServerError,
                   "Bad Request: Unsupported protocol version: " + *version +
                       " (supported versions: " + supported_versions_text() + ")");
  }
  // Notifications and responses are acknowledged here and go no further; only requests reach the
  // server object.
  if (message.kind != JsonRpcMessage::Kind::kRequest) return empty_answer(202);
  return answer_request(message);
}

http::Response SessionManager::initialize(const JsonRpcMessage& message) {
  Json result;
  try {
    // Runs before a session is opened, so refused parameters take up no place in the store. The
    // error travels as an event, because the HTTP exchange itself worked.
    result = server_->initialize_result(message.params);
  } catch (const JsonRpcError& error) {
    return event_message(error_message(message.id, error.code(), error.what()));
  }
  // The version is read here, before result is moved into the answer below.
  const std::optional<std::string> id = sessions_.open(result["protocolVersion"].get<std::string>());
  if (!id) return refusal(503, kServerError, "Service Unavailable: too many MCP sessions");
  http::Response response = event_message(result_message(message.id, std::move(result)));
  response.set_header(kSessionHeader, *id);
  return response;
}

http::Response SessionManager::answer_request(const JsonRpcMessage& message) const {
  try {
    return event_message(result_message(message.id, server_->answer(message)));
  } catch (const JsonRpcError& error) {
    // Only JSON-RPC errors become an event with the request's id; other exceptions pass on to
    // handle_request() and its 500.
    return event_message(error_message(message.id, error.code(), error.what()));
  }
}

}  // namespace tavrin::mcp
