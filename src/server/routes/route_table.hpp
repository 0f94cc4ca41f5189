// The server's route table: every route group, in the order the framework tries them.
//
// Each group registers its routes with one function that lives beside its handlers (for
// example `add_health_routes` in health_route.hpp) and is called from `add_routes` at the
// group's place in the table. A group whose handlers are not built yet is absent, not a
// stub: the framework answers its paths with 404.
#pragma once

#include <functional>

#include "server/http/web_app.hpp"

namespace tavrin::server {

// Puts an endpoint of its own under a path prefix of `app` (the agent tool endpoint at /mcp,
// which the application composing the server provides).
using Mount = std::function<void(http::WebApp&)>;

// Registers every route group on `app`, with `mount_agent_tools` (when given) between the
// sign-in routes and the rest.
void add_routes(http::WebApp& app, const Mount& mount_agent_tools);

}  // namespace tavrin::server
