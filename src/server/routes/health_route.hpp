// GET /api/health: which server this is, whether its models are loaded, the settings in
// force, its counters and make/model/colour quota figures and, on request, the health
// monitor's report. Callers that are not signed in get the public subset.
//
//   nlohmann::ordered_json full = health_status(true);  // + "health_check" with a monitor
#pragma once

#include <nlohmann/json.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// The full health record (`_health`): 24 keys in order, and "health_check" last when
// `detailed` and a health monitor runs. Reads the state as it stands; takes no lock.
[[nodiscard]] nlohmann::ordered_json health_status(bool detailed);

// The route: the full record for a signed-in caller, the public subset for others.
[[nodiscard]] http::Response health(http::Request& request);

// Route 5 of the table: GET /api/health?detailed=<boolean>.
void add_health_routes(http::Router& router);

}  // namespace tavrin::server
