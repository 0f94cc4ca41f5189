// The history routes: page through and search the stored recognitions, read one, delete one
// or many. Records are answered with their image links, timings in seconds and current
// watchlist matches (history_record.hpp). Listing without a store answers []; the routes on
// one record answer 404 "Database not initialized".
#pragma once

#include "server/http/router.hpp"

namespace tavrin::server {

// Routes 22-23 of the table: GET /api/history, GET /api/history/search.
void add_history_list_routes(http::Router& router);

// Routes 25-27: GET and DELETE /api/history/{detection_id}, POST /api/history/batch-delete.
// They go after every fixed path below /api/history/.
void add_history_record_routes(http::Router& router);

}  // namespace tavrin::server
