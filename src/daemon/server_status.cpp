// get_status: whether the server of the default configuration runs.
#include "config/server_config.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {

ServerStatus get_status() {
  const ServerSettings settings = configured_server(load_config());
  ServerStatus status{.host = settings.host,
                      .port = settings.port,
                      .url = server_url(settings.host, settings.port)};

  std::optional<int> file_pid;
  if (pid_file_exists()) {
    file_pid = read_our_pid();
    if (!file_pid) remove_pid_file();
  }
  const std::optional<Listener> listener = listener_on_port(settings.port);
  const std::optional<int> candidate = listener ? std::optional<int>(listener->pid) : file_pid;
  if (candidate && is_process_alive(*candidate) && is_anpr_server(settings.host, settings.port)) {
    status.running = true;
    status.pid = candidate;
    return status;
  }
  // A server of ours that is still starting (not answering yet) keeps its PID file.
  if (file_pid && !(is_process_alive(*file_pid) && is_server_program(*file_pid))) {
    remove_pid_file();
  }
  return status;
}

}  // namespace tavrin::daemon
