#include "server/routes/route_table.hpp"

#include "server/routes/dashboard_routes.hpp"
#include "server/routes/health_route.hpp"
#include "server/routes/history_export_route.hpp"
#include "server/routes/history_routes.hpp"
#include "server/routes/log_routes.hpp"
#include "server/routes/mmc_routes.hpp"
#include "server/routes/recognition_routes.hpp"
#include "server/routes/region_routes.hpp"
#include "server/routes/sign_in_routes.hpp"
#include "server/routes/stats_routes.hpp"
#include "server/routes/watchlist_routes.hpp"
#include "server/routes/worker_routes.hpp"

namespace tavrin::server {

// Order matters where paths overlap (a fixed segment before a parameter in the same place,
// e.g. /api/history/search before /api/history/{detection_id}): the first match answers.
void add_routes(http::WebApp& app, const Mount& mount_agent_tools) {
  http::Router& router = app.router();
  add_sign_in_routes(router);  // 1-2  GET /login, POST /api/login
  if (mount_agent_tools) mount_agent_tools(app);  // /mcp: the agent tool endpoint (a mount)
  add_dashboard_routes(router);  // 3-4  GET /, GET /api/images/{filename}
  add_health_routes(router);  // 5  GET /api/health
  add_region_routes(router);  // 6-9  /api/regions, /api/region (GET, PUT), /api/models
  add_recognition_routes(router);  // 10-19  /api/anpr...: recognition
  add_stats_routes(router);         // 20-21  /api/stats, /api/stats/chart
  add_history_list_routes(router);  // 22-23  /api/history, /api/history/search
  add_history_export_route(router);   // 24     /api/history/export/{fmt}
  add_history_record_routes(router);  // 25-27  /api/history/{detection_id}, batch-delete
  add_watchlist_routes(router);  // 28-33  /api/watchlist..., /api/alerts...
  add_mmc_routes(router);  // 34-35  GET /api/mmc/status, PUT /api/mmc/backend
  add_log_routes(router);  // 36-37  GET /api/logs, GET /api/events
  add_worker_routes(router);  // 38-41  /api/threads (GET, PUT), /api/health/check, /api/config
}

}  // namespace tavrin::server
