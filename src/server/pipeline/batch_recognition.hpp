// The batch routes (`anpr_batch`, `anpr_mmc_batch`): every "images" upload of a multipart
// form recognised on the worker pool, all submitted at once, one item per upload in upload
// order. A failed image is a failed item (counted in error_count, not logged); the request
// still answers 200 {"total_images", "total_plates", "results"}.
//
//   add_batch_route(router, "/api/anpr/batch", "anpr_batch", "Detection", false);
#pragma once

#include <cstddef>
#include <string>

#include "server/http/router.hpp"

namespace tavrin::server {

// More images than this in one request are refused with 413 before any is recognised.
inline constexpr std::size_t kMaxBatchImages = 64;

void add_batch_route(http::Router& router, const std::string& path, const std::string& name,
                     const std::string& group, bool use_mmc);

}  // namespace tavrin::server
