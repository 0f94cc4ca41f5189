/*
 * Picks the handler by comparing the subcommand's name. The four lifecycle commands return their
 * own exit status; the others return nothing, and control runs on through the remaining
 * comparisons to the final 0. A port typed as a host is caught before any lifecycle handler
 * starts.
 */
#include "cli/cmd_server.hpp"

#include <fmt/format.h>

#include "cli/cmd_server_detect.hpp"
#include "cli/cmd_server_lifecycle.hpp"
#include "cli/cmd_server_queries.hpp"
#include "cli/cmd_server_token.hpp"
#include "cli/server_help.hpp"
#include "cli/server_log.hpp"

namespace tavrin::cli {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Prints the refusal of a --host that holds a port number; true when refused.
bool refuse_port_as_host(const ServerArgs& args, std::ostream& out) {
  // Passing this test also proves that the host is present, which the dereference below relies on.
  if (!host_looks_like_port(args.host)) return false;
  const std::string& host = *args.host;
  if (args.server_command == "start") {
    out << "\n\u2717 Invalid --host value: " << quoted_host(host) << "\n"
        << "   '" << host << "' looks like a port number, not a hostname.\n"
        << "   Did you mean: tv-anpr server start --port " << host << " ?\n"
        << "   Valid --host examples: 127.0.0.1, localhost, 0.0.0.0, 192.168.1.10\n";
  } else {
    out << "\n\u2717 Invalid --host: " << quoted_host(host) << ". Did you mean --port " << host
        << "?\n";
  }
  return true;
}

}  // namespace

bool host_looks_like_port(const std::optional<std::string>& host) {
  if (!host) return false;
  const std::string_view text(*host);
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  const auto digits = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Bytes are compared as unsigned, because a signed char would put those from 0x80 on below 0x20
// and escape every non-ASCII letter; they are copied unchanged.
std::string quoted_host(const std::string& host) {
  std::string quoted = "'";
  for (const char c : host) {
    if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // The escape character, 0x1b, is written as \x1b and so cannot act on the terminal.
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int cmd_server(const ServerArgs& args, std::ostream& out) {
  const std::string& command = args.server_command;
  if (command.empty()) {
    out << SERVER_HELP << "\n";
    return 0;
  }
  // Only these three commands are checked. The name is tested first because refuse_port_as_host
  // prints as it decides.
  if ((command == "start" || command == "restart" || command == "upgrade") &&
      refuse_port_as_host(args, out)) {
    return 0;
  }
  if (command == "start") return server_start(args, out);
  if (command == "stop") return server_stop(args, out);
  if (command == "restart") return server_restart(args, out);
  if (command == "upgrade") return server_upgrade(args, out);
  // At most one of these comparisons matches, and a name that matches none prints nothing and
  // gives 0.
  if (command == "status") server_status(out);
  if (command == "list") server_list(out);
  if (command == "token") cmd_server_token(args.rotate, out);
  if (command == "logs") cmd_server_logs(args.lines, args.follow, out);
  if (command == "detect") cmd_server_detect(args, out);
  if (command == "health") cmd_server_health(args, out);
  if (command == "mmc") cmd_server_mmc(args, out);
  if (command == "region") cmd_server_region(args, out);
  return 0;
}

}  // namespace tavrin::cli
