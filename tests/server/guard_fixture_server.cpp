// The guard fixture as a program, for the browser test and for trying the guard with curl:
//   guard_fixture_server --bind-host 0.0.0.0 --port 18931 --token T
// listens on 127.0.0.1 only, whatever --bind-host says, and prints "port <n>" and
// "session <value of the token's session cookie>" before it serves.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "server/guard/access_rules.hpp"
#include "server/guard_fixture_app.hpp"

int main(int argc, char** argv) {
  tavrin::testing::GuardFixtureOptions options;
  int port = 0;
  CLI::App app("Access guard fixture server");
  app.add_option("--bind-host", options.bind_host, "the bind host the guard is told");
  app.add_option("--port", port, "port on 127.0.0.1; 0 for a free one");
  app.add_option("--token", options.token, "the API token");
  app.add_option("--cors-origin", options.cors_origins, "an allowed cross-origin site");
  CLI11_PARSE(app, argc, argv);

  const std::string session =
      options.token.empty() ? std::string() : tavrin::server::session_value(options.token);
  const tavrin::testing::GuardFixtureApp fixture(std::move(options));
  httplib::Server http;
  fixture.install(http);
  const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                              : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "guard_fixture_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("port %d\nsession %s\n", bound, session.c_str());
  std::fflush(stdout);
  return http.listen_after_bind() ? 0 : 1;
}
