// The statistics routes: the store's totals with the server's uptime and recognition
// counter, and the dashboard's chart record (recognitions per hour, the most frequent
// plates, the success rate). Without a store both answer 200 with fixed bodies.
#pragma once

#include "server/http/router.hpp"

namespace tavrin::server {

// Routes 20-21 of the table: GET /api/stats, GET /api/stats/chart?period=<hours>.
void add_stats_routes(http::Router& router);

}  // namespace tavrin::server
