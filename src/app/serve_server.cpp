/*
 * Reads the address from the configuration, builds the application and hands both to the blocking
 * serve call, turning any failure before that into exit status 1.
 */
#include "app/serve_server.hpp"

#include <iostream>

#include "app/app_factory.hpp"
#include "server/http/serve.hpp"
#include "server/state/config_values.hpp"

namespace tavrin::server {

int serve_server(const ServerConfig& config) {
  std::unique_ptr<http::WebApp> app;
  std::string host;
  int port = 0;
  try {
    // Inside the try because at() throws when the "server" section is missing.
    host = value_text(config.at("server").value("host", nlohmann::ordered_json("127.0.0.1")));
    port = config.at("server").value("port", 8000);
    app = create_app(config);
  } catch (const std::exception& error) {
    std::cerr << std::string("Could not create the server application: ") + error.what() + "\n"
              << std::flush;
    return 1;
  }
  return http::serve(*app, host, port);
}

}  // namespace tavrin::server
