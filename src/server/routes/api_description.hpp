// What the API description (/openapi.json, /docs, /redoc) says of the server's routes beyond
// their declared parameters: the records the answers hold, the bodies that handlers read
// themselves, the media types of uploads, images, the event stream and the export, the
// error answers, and the ways to present credentials (the token in "Authorization: Bearer"
// or "X-TV-ANPR-Token", the session cookie). Documentation only: no answer changes.
//
//   add_routes(app);
//   describe_api(app);  // after every route is in the table
#pragma once

#include "server/http/web_app.hpp"

namespace tavrin::server {

// Throws ValueError when a described route is not in the table.
void describe_api(http::WebApp& app);

}  // namespace tavrin::server
