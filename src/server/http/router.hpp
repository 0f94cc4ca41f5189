// The ordered route table of the application: routes (method, path pattern, declared
// parameters, handler, what the API description shows) and path-prefix mounts, tried in the
// order added; the first that matches answers. A path that matches only routes of other
// methods gets 405 with "Allow"; a path that matches nothing gets 404 {"detail": "Not
// Found"}. Handlers run inside one wrapper that turns their errors into answers (see
// http_error.hpp).
//
//   Router router;
//   router.add(Route("GET", "/api/health", "health", health)
//                  .with_params({query_param("detailed", ParamType::kBoolean, false)})
//                  .in_group("Health"));
//   router.mount("/mcp", mcp_endpoint);
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "server/http/parameters.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_pattern.hpp"

namespace tavrin::http {

using Handler = std::function<Response(Request&)>;

// What the API description shows of a route.
struct RouteDocs {
  std::string group;  // the tag the route is listed under; empty: no group
  std::string description;
  bool hidden = false;          // left out of the description
  bool html = false;            // answers an HTML page
  std::string response_record;  // the declared answer record, if any
  bool open = false;            // served without credentials: no security requirement
  // A body the handler reads itself: media type -> JSON schema (empty: none described).
  nlohmann::ordered_json body_content = nlohmann::ordered_json::object();
  bool body_required = false;
  // What a successful answer holds: media type -> JSON schema; empty: the answer record's
  // JSON, or any JSON.
  nlohmann::ordered_json answer_content = nlohmann::ordered_json::object();
  // Error answers the handler gives itself ({"detail": ...}): status -> when.
  std::vector<std::pair<int, std::string>> failures;
};

struct Route {
  Route(std::string method_in, std::string path_in, std::string name_in, Handler handler_in)
      : method(std::move(method_in)),
        path(std::move(path_in)),
        name(std::move(name_in)),
        handler(std::move(handler_in)) {}

  Route& with_params(std::vector<ParamSpec> specs) {
    params = std::move(specs);
    return *this;
  }
  Route& in_group(std::string group) {
    docs.group = std::move(group);
    return *this;
  }
  Route& described(std::string description) {
    docs.description = std::move(description);
    return *this;
  }
  Route& hidden() {
    docs.hidden = true;
    return *this;
  }
  Route& answers_html() {
    docs.html = true;
    return *this;
  }
  // The declared answer record; with `leave_out_nulls` its null members are not written.
  Route& responds_with(std::string record, bool leave_out_nulls) {
    docs.response_record = std::move(record);
    drop_nulls = leave_out_nulls;
    return *this;
  }

  // Documentation only: a body that the handler reads itself, in one more media type.
  Route& reads_body(const std::string& media_type, nlohmann::ordered_json schema,
                    bool required = true) {
    docs.body_content[media_type] = {{"schema", std::move(schema)}};
    docs.body_required = required;
    return *this;
  }
  // Documentation only: a successful answer in one more media type.
  Route& answers(const std::string& media_type, nlohmann::ordered_json schema) {
    docs.answer_content[media_type] = {{"schema", std::move(schema)}};
    return *this;
  }
  // Documentation only: an error status the handler answers, and when.
  Route& fails_with(int status, std::string when) {
    docs.failures.emplace_back(status, std::move(when));
    return *this;
  }
  // Documentation only: the access gate lets it through without credentials.
  Route& open_to_all() {
    docs.open = true;
    return *this;
  }

  std::string method;
  std::string path;
  std::string name;  // the handler's name
  Handler handler;
  std::vector<ParamSpec> params;
  RouteDocs docs;
  bool drop_nulls = false;  // the declared answer record is written without null members
};

class Router {
 public:
  // Throws ValueError for a bad path pattern.
  void add(Route route);
  // Every request whose path is `prefix` or lies below it ("/mcp", "/mcp/", "/mcp/x").
  void mount(std::string prefix, Handler handler);

  // Answers one request. Never throws: handler errors become their answers.
  [[nodiscard]] Response dispatch(Request& request) const;

  // The routes in table order, mounts left out.
  [[nodiscard]] std::vector<const Route*> routes() const;
  // The route registered for `method` and the path pattern `path`. Throws ValueError when
  // there is none.
  [[nodiscard]] Route& route(const std::string& method, const std::string& path);

 private:
  struct Entry {
    Route route;
    RoutePattern pattern;
    std::string mount_prefix;  // non-empty for a mount
  };
  std::vector<Entry> entries_;
};

// Runs a handler and turns what it throws into the answer: HttpError its status with
// {"detail"}, RequestValidationError 422 with the issue list, anything else 500 {"detail":
// "Internal Server Error"} (reported on standard error).
[[nodiscard]] Response call_handler(const Handler& handler, Request& request);

}  // namespace tavrin::http
