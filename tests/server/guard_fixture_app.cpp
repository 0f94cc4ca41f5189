/*
 * Puts an access guard in front of echo routes on an httplib server, so that a test can see which
 * requests get through and whether they count as signed in. A request first meets the pre-routing
 * handler, where the guard may answer it, where a request without a length is answered on the
 * spot, or from where it goes on to the routes. A sign-in with the right token sets a cookie made
 * from the same token the guard was built with. The installed handlers hold a pointer to the
 * fixture object and read its guard and options while serving.
 */
#include "server/guard_fixture_app.hpp"

#include "core/json_text.hpp"
#include "server/guard/access_rules.hpp"
#include "server/guard/sign_in_pages.hpp"

namespace tavrin::testing {
namespace {

constexpr const char* kEveryPath = ".*";
constexpr int kSessionMaxAge = 2592000;  // 30 days

void answer_json(httplib::Response& response, const nlohmann::ordered_json& body, int status) {
  response.status = status;
  response.set_content(to_json_text(body), "application/json");
}

// The JSON body's "token" member as text; "" for a missing member or a body that is not a
// JSON object.
std::string posted_token(const std::string& body) {
  // With exceptions turned off, bad JSON gives a discarded value, which is no object and so ends
  // as "".
  const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("token")) return {};
  // A token that is no string is compared by its JSON text: {"token": 123} gives "123" and
  // {"token": null} gives "null".
  return json["token"].is_string() ? json["token"].get<std::string>() : json["token"].dump();
}

}  // namespace

// The guard is built from options_, not from the moved-from parameter. This relies on options_
// being declared before guard_ in the class.
GuardFixtureApp::GuardFixtureApp(GuardFixtureOptions options)
    : options_(std::move(options)),
      guard_(options_.bind_host, options_.token, options_.cors_origins) {}

void GuardFixtureApp::install(httplib::Server& http) const {
  using httplib::Request;
  using httplib::Response;
  using Outcome = httplib::Server::HandlerResponse;
  http.set_pre_routing_handler([this](const Request& request, Response& response) {
    if (!guard_.admit(request, response)) return Outcome::Handled;
    // httplib cannot read a request without a length (a body of none): answer it here.
    if (request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS" &&
        !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
      request.path == "/api/login" ? sign_in(request, response) : echo(request, response);
      return Outcome::Handled;
    }
    return Outcome::Unhandled;
  });

  const auto echo = [this](const Request& request, Response& response) {
    this->echo(request, response);
  };
  http.Get("/login", [](const Request&, Response& response) {
    response.set_content(std::string(server::kLoginPage), "text/html; charset=utf-8");
  });
  http.Get("/", [this](const Request& request, Response& response) {
    if (guard_.is_authed(request)) return this->echo(request, response);
    response.set_content(std::string(server::kSignInHint), "text/html; charset=utf-8");
  });
  // httplib takes the first route that matches in order of registration, so the fixed paths must
  // come before the catch-all pattern.
  http.Post("/api/login",
            [this](const Request& request, Response& response) { sign_in(request, response); });
  http.Get(kEveryPath, echo);
  http.Post(kEveryPath, echo);
  http.Put(kEveryPath, echo);
  http.Patch(kEveryPath, echo);
  http.Delete(kEveryPath, echo);
  http.Options(kEveryPath, echo);
}

void GuardFixtureApp::echo(const httplib::Request& request, httplib::Response& response) const {
  answer_json(response,
              {{"method", request.method},
               {"path", request.path},
               {"signed_in", guard_.is_authed(request)}},
              200);
}

void GuardFixtureApp::sign_in(const httplib::Request& request, httplib::Response& response) const {
  // Without the header the body is not parsed at all, and both kinds of failure get the same 401.
  const bool accepted = request.get_header_value("X-TV-ANPR") == "1" &&
                        server::same(posted_token(request.body), options_.token);
  if (!accepted) return answer_json(response, {{"detail", "Sign-in failed"}}, 401);
  response.set_header("Set-Cookie", std::string(server::kSessionCookie) + "=" +
                                        server::session_value(options_.token) +
                                        "; HttpOnly; Max-Age=" + std::to_string(kSessionMaxAge) +
                                        "; Path=/; SameSite=strict");
  answer_json(response, {{"success", true}}, 200);
}

}  // namespace tavrin::testing
