// Test fixture: an HTTP server on 127.0.0.1 with the access guard in front and stand-in
// routes behind it. Every path and method answers 200 with the guard's signed-in flag; GET
// /login and GET / (not signed in) serve the sign-in pages; POST /api/login is a stand-in
// sign-in built from the guard's own rules. Used in-process by the guard tests and as the
// guard_fixture_server program by the browser test.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "server/access_guard.hpp"

namespace tavrin::testing {

struct GuardFixtureOptions {
  std::string bind_host = "127.0.0.1";  // only what the guard is told; it listens on loopback
  std::string token;
  std::vector<std::string> cors_origins;
};

class GuardFixtureApp {
 public:
  explicit GuardFixtureApp(GuardFixtureOptions options);
  ~GuardFixtureApp();
  GuardFixtureApp(const GuardFixtureApp&) = delete;
  GuardFixtureApp& operator=(const GuardFixtureApp&) = delete;

  // Binds 127.0.0.1 on `port` (0: a free port) and returns the port; throws when it cannot.
  int bind(int port = 0);
  // Serves until stop(), in the calling thread.
  void serve();
  // Serves in a thread of its own until the object goes away.
  void serve_in_background();
  void stop();

 private:
  void add_routes();
  // Answers 200 with the method, the path and the signed-in flag.
  void echo(const httplib::Request& request, httplib::Response& response) const;
  // Stand-in for POST /api/login: the posted token against ours, then the session cookie.
  void sign_in(const httplib::Request& request, httplib::Response& response) const;

  GuardFixtureOptions options_;
  server::AccessGuard guard_;
  httplib::Server http_;
  std::thread background_;
};

}  // namespace tavrin::testing
