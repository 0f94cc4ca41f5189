// tavrin-anpr-server: serves the server application.
//   tavrin-anpr-server [--host H] [--port P] [--config FILE] [--threads N]
// The options take precedence over the settings file's "server" values.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/serve_server.hpp"
#include "config/server_config.hpp"
#include "core/blas_threads.hpp"

int main(int argc, char** argv) {
  tavrin::stop_blas_threads();
  CLI::App cli("Tavrin ANPR server", "tavrin-anpr-server");
  // Optionals tell an option that was not given from one given with any value, so `--port 0` still
  // replaces the configured port.
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<std::string> config_path;
  std::optional<int> threads;
  cli.add_option("--host", host, "address to listen on (default: the settings file's)");
  cli.add_option("--port", port, "port to listen on (default: the settings file's)");
  cli.add_option("--config", config_path, "settings file (default: server_config.yaml)");
  cli.add_option("--threads", threads, "worker threads for recognitions");
  // The macro returns from main by itself after --help or a bad option, so no configuration is
  // loaded in those cases.
  CLI11_PARSE(cli, argc, argv);

  tavrin::ServerConfig config;
  try {
    config = tavrin::load_config(config_path ? std::optional<std::filesystem::path>(*config_path)
                                             : std::nullopt);
  } catch (const std::exception& error) {
    std::cerr << std::string("Could not load the configuration: ") + error.what() + "\n";
    return 1;
  }
  // Written after loading, so the options win over whatever load_config returned; options not
  // given leave its values alone. serve_server passes this same object on to create_app, which
  // therefore does not load the settings again.
  if (host) config["server"]["host"] = *host;
  if (port) config["server"]["port"] = *port;
  if (threads) config["server"]["threads"] = *threads;
  return tavrin::server::serve_server(config);
}
