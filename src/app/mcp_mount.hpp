// The agent tool endpoint inside the application: mount_mcp (`_mount_mcp`) puts the MCP
// session manager under "/mcp" while the application is built; mcp_startup and
// mcp_shutdown (`_mcp_startup`, `_mcp_shutdown`) run it as the last start-up step and stop
// it as the first shut-down step. A mount that fails logs "MCP mount skipped: <text>" and
// leaves every other route working.
//
//   mount_mcp(app);     // "/mcp", "/mcp/" and "/mcp/..." are one endpoint
//   mcp_startup();      // sessions are served from here on
//   mcp_shutdown();     // every session ends
#pragma once

#include <functional>
#include <memory>

#include "mcp/mcp_server.hpp"
#include "mcp/session_store.hpp"
#include "server/http/web_app.hpp"
#include "server/state/shared_slot.hpp"

namespace tavrin::mcp {
class SessionManager;
}

namespace tavrin::server {

using McpServerFactory = std::function<std::shared_ptr<mcp::McpServer>()>;

// Mounts a session manager for the server that `create` makes (the agent tool server by
// default) and logs "MCP endpoint mounted at /mcp/". Never throws.
void mount_mcp(http::WebApp& app, const McpServerFactory& create = {},
               mcp::SessionLimits limits = {});

// Start-up step 9 and shut-down step 1; each does nothing without a mounted manager.
void mcp_startup();
void mcp_shutdown();

// The mounted session manager (`_mcp_session_mgr`); empty until mount_mcp.
[[nodiscard]] SharedSlot<mcp::SessionManager>& mcp_session_manager();

}  // namespace tavrin::server
