// The make/model/colour routes: which back-end is in use with the cloud quota figures, and
// the run-time switch between the cloud service and the local recogniser, saved to the
// settings file when the new back-end loads.
//
//   add_mmc_routes(router);   // GET /api/mmc/status, PUT /api/mmc/backend
#pragma once

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// {"available", "backend", "usage", then "local_server_url" and "local_model" for the local
// back-end, or the quota figures (asked of the cloud service first) and, with the quota flag
// set, "message"}.
[[nodiscard]] http::Response mmc_status(http::Request& request);

// Body {"backend": "cloud" | "local"} (any case): records the name and enabled in the
// configuration in force, rebuilds the back-end and, when it loaded, saves the configuration
// (a failed save is logged as a warning). Serialised with other switches and with model
// reloads, so at most one back-end is ever built. Answers {"success", "backend", "available"}.
[[nodiscard]] http::Response set_mmc_backend(http::Request& request);

// Routes 34-35 of the table.
void add_mmc_routes(http::Router& router);

}  // namespace tavrin::server
