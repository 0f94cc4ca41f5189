#include "server/routes/sign_in_routes.hpp"

#include <string>

#include "core/json_text.hpp"
#include "server/guard/access_rules.hpp"
#include "server/guard/sign_in_pages.hpp"
#include "server/http/http_error.hpp"
#include "server/state/config_values.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSignInFailedDetail = "Sign-in failed";

// The "token" member in its text form; "" when absent or when the body is not a JSON object.
// The text is taken as sent: no trimming.
std::string posted_token(const std::string& body) {
  check_json_nesting(body);
  const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return "";
  const auto found = parsed.find("token");
  return found == parsed.end() ? "" : value_text(*found);
}

}  // namespace

http::Response login_page(http::Request&) { return http::Response::html(std::string(kLoginPage)); }

http::Response login(http::Request& request) {
  const std::string token = posted_token(request.body);
  if (request.header("x-tv-anpr") != "1") throw http::HttpError(401, kSignInFailedDetail);
  const std::string api_token = state().api_token.get();
  // An empty server token never signs anybody in, not even with an empty posted token.
  if (api_token.empty() || !same(token, api_token)) throw http::HttpError(401, kSignInFailedDetail);
  http::Response answer = http::Response::json({{"success", true}});
  answer.set_cookie({std::string(kSessionCookie), session_value(api_token), kSessionMaxAgeSeconds,
                     /*http_only=*/true});
  return answer;
}

void add_sign_in_routes(http::Router& router) {
  router.add(http::Route("GET", "/login", "login_page", login_page).hidden().answers_html());
  router.add(http::Route("POST", "/api/login", "login", login).hidden());
}

}  // namespace tavrin::server
