#include "cli/cmd_server_token.hpp"

#include <optional>

#include "cli/reply_text.hpp"
#include "config/api_token.hpp"
#include "config/server_config.hpp"
#include "core/http_client.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/process_handle.hpp"

namespace tavrin::cli {
namespace {

// The port of the server this installation started (its PID file's process, when that is a
// live server listening somewhere); nullopt when there is none.
std::optional<int> running_server_port() {
  const auto pid = daemon::read_our_pid();
  if (!pid || !daemon::is_process_alive(*pid) || !daemon::is_server_program(*pid)) {
    return std::nullopt;
  }
  const auto listener = daemon::listener_of_pid(*pid);
  if (!listener) return std::nullopt;
  return listener->port;
}

}  // namespace

std::string sign_in_host(const std::string& configured_host) {
  if (configured_host.empty() || configured_host == "0.0.0.0" || configured_host == "::") {
    return "127.0.0.1";
  }
  return http::url_host(configured_host);
}

void cmd_server_token(bool rotate, std::ostream& out) {
  const std::string token = ensure_api_token(rotate);
  const ServerConfig config = load_config();
  const Reply server = value_or(config, "server", Reply::object());
  const std::string host = value_text(value_or(server, "host", "127.0.0.1"));
  // The link leads to the server that runs, which may serve on a port given at its start.
  const auto running_port = running_server_port();
  const std::string port = running_port ? std::to_string(*running_port)
                                        : value_text(value_or(server, "port", 8000));
  out << "API token: " << token << "\n"
      << "Dashboard sign-in: http://" << sign_in_host(host) << ":" << port << "/login#t=" << token
      << "\n"
      << "Scripts from other machines send it as:  Authorization: Bearer <token>\n";
  if (rotate) {
    out << "New token written. Restart the server to use it: tv-anpr server restart\n";
  }
}

}  // namespace tavrin::cli
