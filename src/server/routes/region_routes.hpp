// The region and model routes: list the region names, show the default and the active
// region, change the default region, and load other models at run time (going back to the
// previous ones when they do not load). Nothing here is written to the settings file.
//
//   add_region_routes(router);   // /api/regions, /api/region (GET, PUT), /api/models
#pragma once

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// {"internal_groups", "model_regions", "country_codes"}.
[[nodiscard]] http::Response regions(http::Request& request);

// {"default_region", "active_region"}.
[[nodiscard]] http::Response get_region(http::Request& request);

// Body {"region": name}: puts the loaded model's reader for that region in place as the
// shared reader and makes its region the default; serialised with model reloads.
[[nodiscard]] http::Response set_region(http::Request& request);

// Body {"detector_model", "ocr_model"} (either or both): reloads the models on this request's
// thread holding only state().model_reload_lock (other routes keep answering; recognitions
// meanwhile find no models), and on failure puts the previous names back and reloads them.
[[nodiscard]] http::Response change_models(http::Request& request);

// Routes 6-9 of the table.
void add_region_routes(http::Router& router);

}  // namespace tavrin::server
