// restart_server: the configured server stopped, then a detached one started.
#include <thread>

#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {

StartOutcome restart_server(const RestartOptions& options, std::ostream& out) {
  (void)stop_server({}, out);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return start_server({.host = options.host,
                       .port = options.port,
                       .daemon = true,
                       .threads = options.threads,
                       .config_path = options.config_path},
                      out);
}

}  // namespace tavrin::daemon
