/*
 * Keeps routes and mounts in one list and answers a request with the first entry that fits, so the
 * order of adding decides between overlapping ones. Dispatch walks that list once: a mount is
 * chosen by path prefix alone, a route by its pattern and then its method, while methods that did
 * not fit are gathered for a 405. Parameters are bound inside the guarded handler call, so what
 * binding throws becomes an answer too.
 */
#include "server/http/router.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::http {
namespace {

// A GET route also serves HEAD, and the handler still sees HEAD as the request's method.
bool accepts(const Route& route, const std::string& method) {
  return route.method == method || (method == "HEAD" && route.method == "GET");
}

// The added slash keeps the match to whole segments: "/mcp" covers "/mcp/x" but not "/mcpx".
bool under_prefix(const std::string& path, const std::string& prefix) {
  return path == prefix || path.rfind(prefix + "/", 0) == 0;
}

void report_unhandled(const Request& request, const std::string& what) {
  std::ostringstream line;
  line << "Unhandled error in " << request.method << " " << request.path << ": " << what << "\n";
  std::cerr << line.str() << std::flush;
}

}  // namespace

void Router::add(Route route) {
  // Built before the push because the route, and its path with it, is moved from there.
  RoutePattern pattern(route.path);
  entries_.push_back({std::move(route), std::move(pattern), std::string()});
}

void Router::mount(std::string prefix, Handler handler) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // The "/" pattern is a filler: dispatch tests a mount by its prefix and never reaches the
  // pattern.
  entries_.push_back({Route("*", prefix, "mount", std::move(handler)), RoutePattern("/"), prefix});
}

Response Router::dispatch(Request& request) const {
  std::vector<std::string> allowed;
  for (const auto& entry : entries_) {
    if (!entry.mount_prefix.empty()) {
      if (under_prefix(request.path, entry.mount_prefix)) {
        return call_handler(entry.route.handler, request);
      }
      continue;
    }
    NameValues found;
    if (!entry.pattern.match(request.path, found)) continue;
    if (!accepts(entry.route, request.method)) {
      // Several routes may share a path and method, and "Allow" should name each method once.
      if (std::find(allowed.begin(), allowed.end(), entry.route.method) == allowed.end()) {
        allowed.push_back(entry.route.method);
      }
      continue;
    }
    request.path_params = std::move(found);
    const Route& route = entry.route;
    Response response = call_handler(
        [&route](Request& req) {
          bind_params(route.params, req);
          return route.handler(req);
        },
        request);
    if (route.drop_nulls && response.status < 300 && response.json_value) {
      response.json_value = without_nulls(*response.json_value);
    }
    return response;
  }
  if (!allowed.empty()) {
    std::string allow;
    for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
    Response response = Response::detail(405, "Method Not Allowed");
    response.set_header("Allow", allow);
    return response;
  }
  return Response::detail(404, "Not Found");
}

std::vector<const Route*> Router::routes() const {
  std::vector<const Route*> routes;
  for (const auto& entry : entries_) {
    // The pointers lead into the table's vector, so adding an entry may invalidate them.
    if (entry.mount_prefix.empty()) routes.push_back(&entry.route);
  }
  return routes;
}

Route& Router::route(const std::string& method, const std::string& path) {
  for (auto& entry : entries_) {
    if (entry.mount_prefix.empty() && entry.route.method == method && entry.route.path == path) {
      return entry.route;
    }
  }
  throw ValueError("no route " + method + " " + path);
}

Response call_handler(const Handler& handler, Request& request) {
  try {
    return handler(request);
  } catch (const HttpError& error) {
    return Response::detail(error.status(), error.detail());
  } catch (const RequestValidationError& error) {
    return Response::detail(422, issues_json(error.issues()));
  } catch (const JsonTooDeep& error) {
    return Response::detail(400, error.what());
  } catch (const std::exception& error) {
    report_unhandled(request, describe_error(error));
  } catch (...) {
    report_unhandled(request, "unknown error");
  }
  return Response::detail(500, "Internal Server Error");
}

}  // namespace tavrin::http
