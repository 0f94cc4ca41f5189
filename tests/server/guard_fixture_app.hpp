// Test fixture: the access guard in front of stand-in routes, installed on a cpp-httplib
// server. Every path and method answers 200 with the guard's signed-in flag; GET /login and
// GET / (not signed in) serve the sign-in pages; POST /api/login is a stand-in sign-in built
// from the guard's own rules. Used in-process by the guard tests and by the
// guard_fixture_server program for the browser test.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "server/guard/access_guard.hpp"

namespace tavrin::testing {

struct GuardFixtureOptions {
  std::string bind_host = "127.0.0.1";  // only what the guard is told
  std::string token;
  std::vector<std::string> cors_origins;
};

class GuardFixtureApp {
 public:
  explicit GuardFixtureApp(GuardFixtureOptions options);

  // Puts the guard and the routes on `http`, which must not outlive this object.
  void install(httplib::Server& http) const;

 private:
  // Answers 200 with the method, the path and the signed-in flag.
  void echo(const httplib::Request& request, httplib::Response& response) const;
  // Stand-in for POST /api/login: the posted token against ours, then the session cookie.
  void sign_in(const httplib::Request& request, httplib::Response& response) const;

  GuardFixtureOptions options_;
  server::AccessGuard guard_;
};

}  // namespace tavrin::testing
