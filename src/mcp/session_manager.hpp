// The streamable-HTTP transport of the agent endpoint: every request under the mount comes
// to handle_request(). A POST carries one JSON-RPC message; `initialize` opens a session
// (id in "Mcp-Session-Id"), everything else needs one. A request is answered with status 200
// as "text/event-stream" holding one `event: message`, sent whole; a notification or a
// response with 202 and no body. No server-initiated stream is offered: GET answers 405.
// DELETE ends the session. A sweeper thread removes idle sessions while the manager runs.
//
//   auto manager = std::make_shared<SessionManager>(create_mcp_server());
//   manager->run();                                   // start-up
//   http::Response answer = manager->handle_request(request);
//   manager->stop();                                  // shut-down: every session ends
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mcp/json_rpc.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/session_store.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace tavrin::mcp {

class SessionManager {
 public:
  explicit SessionManager(std::shared_ptr<const McpServer> server, SessionLimits limits = {});
  ~SessionManager();  // stop()
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Starts serving and the idle sweeper. Once; a stopped manager stays stopped.
  void run();
  // Ends every session and the sweeper; later requests get 503. Thread-safe.
  void stop();

  // Answers one HTTP request of the endpoint. Never throws. Thread-safe; a tool call blocks
  // only the calling thread.
  [[nodiscard]] http::Response handle_request(const http::Request& request);

  [[nodiscard]] const SessionStore& sessions() const { return sessions_; }

 private:
  [[nodiscard]] http::Response post(const http::Request& request,
                                    const std::optional<std::string>& session_id);
  [[nodiscard]] http::Response initialize(const JsonRpcMessage& message);
  [[nodiscard]] http::Response answer_request(const JsonRpcMessage& message) const;
  void sweep_until_stopped();

  std::shared_ptr<const McpServer> server_;
  SessionStore sessions_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopped_ = false;
  std::thread sweeper_;
};

}  // namespace tavrin::mcp
