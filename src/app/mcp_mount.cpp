/*
 * Keeps one session manager for the whole process and connects it to the "/mcp" route. mount_mcp
 * fills the shared slot; the route handler, mcp_startup and mcp_shutdown each load it again when
 * called, so an empty slot is a normal case for all three.
 */
#include "app/mcp_mount.hpp"

#include "mcp/agent_tool_server.hpp"
#include "mcp/session_manager.hpp"
#include "server/state/add_log.hpp"

namespace tavrin::server {

SharedSlot<mcp::SessionManager>& mcp_session_manager() {
  static SharedSlot<mcp::SessionManager> manager;
  return manager;
}

void mount_mcp(http::WebApp& app, const McpServerFactory& create, mcp::SessionLimits limits) {
  try {
    if (!mcp::MCP_AVAILABLE) return;
    std::shared_ptr<mcp::McpServer> server = create ? create() : mcp::create_mcp_server();
    // A factory that returns null skips the mount quietly: no route, no log line, and an earlier
    // manager stays in the slot.
    if (!server) return;
    mcp_session_manager().store(std::make_shared<mcp::SessionManager>(std::move(server), std::move(limits)));
    // The manager is looked up at each request: the last mount serves.
    app.router().mount("/mcp", [](http::Request& request) {
      // The loaded pointer shares ownership, so a manager replaced during a request lives until
      // that request is answered.
      const auto manager = mcp_session_manager().load();
      if (!manager) return http::Response::detail(404, "Not Found");
      return manager->handle_request(request);
    });
    add_log("MCP endpoint mounted at /mcp/", "info");
  } catch (const std::exception& error) {
    add_log(std::string("MCP mount skipped: ") + error.what(), "warning");
  }
}

void mcp_startup() {
  if (const auto manager = mcp_session_manager().load()) manager->run();
}

void mcp_shutdown() {
  if (const auto manager = mcp_session_manager().load()) manager->stop();
}

}  // namespace tavrin::server
