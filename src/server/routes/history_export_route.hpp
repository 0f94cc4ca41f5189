// GET /api/history/export/{fmt}: the stored history as one row per plate, as a CSV download
// ("anpr_history.csv") when fmt is exactly "csv", else as a JSON list. The CSV is streamed
// page by page (each page a short read of its own, newest first by time stamp and id), so
// neither the history nor the text is held whole and no read stays open while a slow client
// downloads; rows stored after the request began are not part of it.
#pragma once

#include "server/http/router.hpp"

namespace tavrin::server {

// Route 24 of the table. It goes after /api/history/search and before the routes on
// /api/history/{detection_id}.
void add_history_export_route(http::Router& router);

}  // namespace tavrin::server
