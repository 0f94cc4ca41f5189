/*
 * Wraps the next handler with the browser's cross-origin rules. dispatch passes requests without
 * an Origin straight through, answers a pre-flight itself and otherwise adds headers to the
 * finished answer. The settings are fixed at construction, where the two wildcards are looked up
 * once.
 */
#include "server/http/cors.hpp"

#include <algorithm>

namespace tavrin::http {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& item : list) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// The flags read settings_, not the moved-from parameter, so settings_ must stay declared before
// them.
CorsMiddleware::CorsMiddleware(CorsSettings settings)
    : settings_(std::move(settings)),
      any_origin_(contains(settings_.allow_origins, "*")),
      any_header_(contains(settings_.allow_headers, "*")) {}

bool CorsMiddleware::allowed_origin(const std::string& origin) const {
  return any_origin_ || contains(settings_.allow_origins, origin);
}

Response CorsMiddleware::preflight(const Request& request, const std::string& origin) const {
  const std::string method = request.header("Access-Control-Request-Method").value_or("");
  const auto asked_headers = request.header("Access-Control-Request-Headers");
  std::vector<std::string> failures;
  NameValues headers;
  if (!allowed_origin(origin)) {
    failures.emplace_back("origin");
  } else {
    headers.emplace_back("Access-Control-Allow-Origin", any_origin_ ? "*" : origin);
  }
  // The answer depends on the asking origin, and a shared cache must not hand it to another one.
  if (!any_origin_) headers.emplace_back("Vary", "Origin");
  // Methods are compared exactly; "*" is no wildcard here.
  if (!contains(settings_.allow_methods, method)) failures.emplace_back("method");
  headers.emplace_back("Access-Control-Allow-Methods", joined(settings_.allow_methods));
  headers.emplace_back("Access-Control-Max-Age", "600");
  if (any_header_) {
    // With the wildcard, the requested header names are sent back as they came.
    if (asked_headers) headers.emplace_back("Access-Control-Allow-Headers", *asked_headers);
  } else if (!settings_.allow_headers.empty()) {
    headers.emplace_back("Access-Control-Allow-Headers", joined(settings_.allow_headers));
  }
  // Failures are collected rather than ending the check at the first, so the text can read
  // "Disallowed CORS origin, method".
  Response response = failures.empty() ? Response::text("OK")
                                       : Response::text("Disallowed CORS " + joined(failures), 400);
  response.headers = std::move(headers);
  return response;
}

Response CorsMiddleware::dispatch(Request& request, const Handler& call_next) const {
  const auto origin = request.header("Origin");
  if (!origin) return call_next(request);
  if (request.method == "OPTIONS" && request.header("Access-Control-Request-Method")) {
    return preflight(request, *origin);
  }
  // The handler runs for a foreign origin too; without the allow header the browser keeps the
  // answer from the calling script.
  Response response = call_next(request);
  if (allowed_origin(*origin)) {
    response.set_header("Access-Control-Allow-Origin", any_origin_ ? "*" : *origin);
    if (!any_origin_) response.set_header("Vary", "Origin");
  }
  if (!settings_.expose_headers.empty()) {
    response.set_header("Access-Control-Expose-Headers", joined(settings_.expose_headers));
  }
  return response;
}

}  // namespace tavrin::http
