// Cross-origin handling for browsers: answers pre-flight requests itself and adds the
// cross-origin headers to the answers of requests that carry an Origin header. Only the
// listed origins are allowed ("*" allows every origin); credentials are never allowed.
//
//   CorsMiddleware cors({.allow_origins = {"https://example.test"},
//                        .allow_methods = {"GET", "POST"}, .allow_headers = {"*"},
//                        .expose_headers = {"Mcp-Session-Id"}});
#pragma once

#include <string>
#include <vector>

#include "server/http/router.hpp"

namespace tavrin::http {

struct CorsSettings {
  std::vector<std::string> allow_origins;
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;  // "*": any header a pre-flight asks for
  std::vector<std::string> expose_headers;
};

// Immutable after construction; dispatch is thread-safe.
class CorsMiddleware {
 public:
  explicit CorsMiddleware(CorsSettings settings);

  [[nodiscard]] Response dispatch(Request& request, const Handler& call_next) const;

 private:
  [[nodiscard]] bool allowed_origin(const std::string& origin) const;
  [[nodiscard]] Response preflight(const Request& request, const std::string& origin) const;

  CorsSettings settings_;
  bool any_origin_;
  bool any_header_;
};

}  // namespace tavrin::http
