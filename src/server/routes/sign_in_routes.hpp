// The browser sign-in: GET /login answers the page that turns a sign-in link into the
// session cookie, POST /api/login checks the API token and sets that cookie.
//
//   POST /api/login  X-TV-ANPR: 1  {"token": "<api token>"}
//   -> 200 {"success": true}, Set-Cookie: tv_anpr_session=<64 hex>; HttpOnly; Max-Age=...
#pragma once

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// 30 days: the browser drops the cookie then; the server accepts it until the token changes.
inline constexpr long kSessionMaxAgeSeconds = 2592000;

[[nodiscard]] http::Response login_page(http::Request& request);

// Every failure (header not exactly "1", a body that is not a JSON object, a wrong token)
// answers the same 401 "Sign-in failed"; nothing is logged, counted or delayed.
[[nodiscard]] http::Response login(http::Request& request);

// Routes 1-2 of the table, both left out of the API description.
void add_sign_in_routes(http::Router& router);

}  // namespace tavrin::server
