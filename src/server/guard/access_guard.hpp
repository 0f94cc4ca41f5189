// The access guard in front of every request: a Host test on a loopback bind, an Origin
// test whenever an Origin header comes, and the API-token test on a network bind for every
// path outside kPublicPaths. It runs before routing and before the body is read.
//
//   AccessGuard guard(config_host, token, cors_origins);
//   server.set_pre_routing_handler([&](const auto& req, auto& res) {
//     return guard.admit(req, res) ? Unhandled : Handled; });
//
// On a loopback bind every local caller is signed in. A session cookie alone signs in GET,
// HEAD and OPTIONS requests, so no GET route may change state; other methods also need the
// header "X-TV-ANPR: 1". The cookie stays valid until the token is rotated. Pre-flight
// requests from an allowed origin pass untested: the cross-origin layer answers them, and
// no protected route may answer OPTIONS itself.
#pragma once

#include <httplib.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::server {

// What the guard decided about one request.
struct AccessVerdict {
  enum class Outcome {
    kRefused,    // answer `status` with {"detail": detail}; nothing inside sees the request
    kAdmitted,   // go on to the routes; `signed_in` tells whether the caller proved itself
    kPreflight,  // a pre-flight from an allowed origin: on to the cross-origin layer
  };
  Outcome outcome = Outcome::kRefused;
  bool signed_in = false;
  int status = 0;
  std::string_view detail;
};

// Immutable after construction; every member function is thread-safe.
class AccessGuard {
 public:
  // `bind_host` is the configured host the server listens on; `token` the API token (empty:
  // no credential is ever accepted); `allowed_origins` the configured cross-origin sites.
  AccessGuard(std::string_view bind_host, std::string token,
              const std::vector<std::string>& allowed_origins);

  [[nodiscard]] AccessVerdict evaluate(const httplib::Request& request) const;

  // Evaluates `request`; when it is refused, writes the refusal into `response` and returns
  // false.
  [[nodiscard]] bool admit(const httplib::Request& request, httplib::Response& response) const;

  // The signed-in flag of an admitted request, for routes open to everybody that answer a
  // signed-in caller more fully. False for refused and pre-flight requests.
  [[nodiscard]] bool is_authed(const httplib::Request& request) const;

  // Whether the request carries a valid credential: a bearer token, the token header or the
  // session cookie (with "X-TV-ANPR: 1" for methods other than GET, HEAD and OPTIONS).
  [[nodiscard]] bool has_token(const httplib::Request& request) const;

  [[nodiscard]] bool loopback() const noexcept { return loopback_; }

 private:
  bool loopback_;
  std::string token_;
  std::string session_;
  std::set<std::string, std::less<>> allowed_;
};

// Writes a refusal: `status`, the body {"detail": message} as JSON with its content type
// and length. A request that carries a body is answered with "Connection: close", so that
// its unread body is never taken for the next request on the connection.
void deny(const httplib::Request& request, httplib::Response& response, int status,
          std::string_view message);

}  // namespace tavrin::server
