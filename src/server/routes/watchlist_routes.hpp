// The watchlist and alert routes: list, add and remove watched plates; list the latest
// alerts with the make, model and colour of the alerting vehicle; count and mark the unread.
// They read the store handle of the server state and answer empty values (or 503 for the
// two watchlist writes) while no store is open.
#pragma once

#include "server/http/router.hpp"

namespace tavrin::server {

// Routes 28-33 of the table: GET/POST /api/watchlist, DELETE /api/watchlist/{watchlist_id},
// GET /api/alerts, GET /api/alerts/count, POST /api/alerts/read.
void add_watchlist_routes(http::Router& router);

}  // namespace tavrin::server
