// The recognition routes: the eight single-image routes (an upload, Base64 JSON, the raw
// body or an address to fetch; each plain under /api/anpr and with make/model/colour under
// /api/anpr/mmc) and the two batch routes. Each image is recognised by process_image on the
// worker pool while the request's thread waits.
//
//   add_recognition_routes(router);   // routes 10-19 of the table
#pragma once

#include "server/http/router.hpp"

namespace tavrin::server {

// A single-image recognition answers 200 with the envelope (nulls left out), or with the
// failed envelope for any failure that is no HTTP error (counted in error_count and logged
// as "<ANPR|ANPR+MMC>[ base64| binary| URL] error: <message>"). 503 "Models not loaded.",
// 400 "Missing 'url' field" and the URL guard's 400 pass through, uncounted.
void add_recognition_routes(http::Router& router);

}  // namespace tavrin::server
