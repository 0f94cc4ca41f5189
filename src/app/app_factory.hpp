// create_app: the HTTP application of the server. It fixes the process-wide values (the
// configuration in force, the API token, the worker pool), stacks the access guard, pretty
// JSON and cross-origin handling, and registers the routes in table order.
//
//   auto app = tavrin::server::create_app();          // settings file + environment
//   return tavrin::http::serve(*app, "127.0.0.1", 8000);
#pragma once

#include <memory>
#include <optional>

#include "config/server_config.hpp"
#include "server/http/web_app.hpp"

namespace tavrin::server {

// `config` is used as given (no defaults merged in); none loads the settings file with the
// environment overrides. Throws when the configuration cannot be loaded, has no "server"
// section, asks for fewer than one worker thread, or the token file cannot be written;
// the values set before the failing step stay set.
[[nodiscard]] std::unique_ptr<http::WebApp> create_app(std::optional<ServerConfig> config = std::nullopt);

}  // namespace tavrin::server
