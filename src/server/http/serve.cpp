/*
 * Drives one server run from binding to shut-down on the calling thread, which stays in listen()
 * until a signal makes the watcher thread call stop(). Each stage has its own error message, and a
 * failing one ends the run with 1.
 */
#include "server/http/serve.hpp"

#include <iostream>

#include "core/errors.hpp"
#include "server/http/stop_signals.hpp"

namespace tavrin::http {
namespace {

void print_error(const std::string& what, const std::exception& error) {
  std::cerr << what + ": " + error.what() + "\n" << std::flush;
}

}  // namespace

int serve(const WebApp& app, const std::string& host, int port, const ServerLimits& limits) {
  HttpServer server(app.handler(), app.gate(), limits);
  // Declared after the server so that it is destroyed first: its destructor joins the watcher,
  // whose callback refers to the server.
  StopSignals signals([&server] { server.stop(); });
  try {
    server.bind(host, port);
  } catch (const std::exception& error) {
    print_error("Could not start the server", error);
    return 1;
  }
  try {
    if (app.lifespan().startup) app.lifespan().startup();
  } catch (const std::exception& error) {
    print_error("Application startup failed", error);
    return 1;
  }
  server.listen();
  try {
    if (app.lifespan().shutdown) app.lifespan().shutdown();
  } catch (const std::exception& error) {
    print_error("Application shutdown failed", error);
    return 1;
  }
  return 0;
}

}  // namespace tavrin::http
