/*
 * Builds the parser branch for the server command and binds its options straight to fields of one
 * ServerArgs record. CLI11 keeps references to those fields and writes them during parsing, so the
 * record must outlive the parse. Several subcommands share a field, so a value alone does not tell
 * which command it was given for; server_command_of answers that from the parsed tree.
 */
#include "cli/server_options.hpp"

#include "cli/server_help.hpp"

namespace tavrin::cli {
namespace {

// Binds to the same two fields for every caller; only the help texts differ. Defaults named in
// those texts are words for the reader: nothing here stores them in the record.
void add_address(CLI::App& command, ServerArgs& server, const char* host_help,
                 const char* port_help) {
  command.add_option("--host", server.host, host_help);
  command.add_option("--port", server.port, port_help);
}

}  // namespace

void add_server_command(CLI::App& app, ServerArgs& server) {
  CLI::App* parent = app.add_subcommand("server", "Manage ANPR REST API server");
  // Zero is allowed so that a bare `server` parses, and server_command_of then returns empty text.
  // The upper limit of one is what lets that function look at the front entry alone.
  parent->require_subcommand(0, 1);

  CLI::App* start = parent->add_subcommand("start", "Start the ANPR server");
  add_address(*start, server, "Host to bind to (default: 127.0.0.1)", "Port (default: 8000)");
  start->add_flag("--daemon,-d", server.daemon, "Run in background");
  start->add_option("--workers,--threads", server.threads, "Worker thread pool size (default: 4)");
  start->add_option("--config", server.config, "Path to server_config.yaml");

  CLI::App* stop = parent->add_subcommand("stop", "Stop the background server");
  stop->add_flag("--force,-f", server.force, "Force kill (SIGKILL)");
  // Goes to target_port, not to the port field that add_address fills, so the server to stop is
  // kept apart from an address to bind or call.
  stop->add_option("--port", server.target_port, "Stop server on this port");
  stop->add_option("--pid", server.target_pid, "Stop server with this PID");
  stop->add_flag("--all", server.stop_all, "Stop all running ANPR servers");

  CLI::App* restart = parent->add_subcommand("restart", "Restart the server");
  add_address(*restart, server, "Host to bind to", "Port");
  restart->add_option("--workers,--threads", server.threads, "Worker thread pool size");

  parent->add_subcommand("status", "Check if server is running");

  CLI::App* token =
      parent->add_subcommand("token", "Show the API token and a dashboard sign-in link");
  token->add_flag("--rotate", server.rotate, "Replace the token with a new one");

  parent->add_subcommand("list", "List all running ANPR server instances");

  CLI::App* upgrade = parent->add_subcommand("upgrade", "Upgrade package and restart server");
  add_address(*upgrade, server, "Host after restart", "Port after restart");
  upgrade->add_option("--pip-args", server.pip_args, "Extra pip arguments");

  CLI::App* logs = parent->add_subcommand("logs", "View server logs");
  logs->add_option("--lines,-n", server.lines, "Number of lines");
  // The short -f means follow here and force under stop; they do not clash because each subcommand
  // has its own options.
  logs->add_flag("--follow,-f", server.follow, "Tail logs");

  CLI::App* detect =
      parent->add_subcommand("detect", "Send image(s) to running server for detection");
  // A call without images is a parse error. Patterns are stored as typed, not expanded here.
  detect->add_option("images", server.images, "Image file(s) or glob patterns")->required();
  detect->add_flag("--mmc", server.mmc, "Include MMC enrichment (make, model, color)");
  // Fills region for one request, while the region subcommand below puts its positional argument
  // in name.
  detect->add_option("--region", server.region, "OCR region for this request");
  add_address(*detect, server, "Server host (default: 127.0.0.1)", "Server port (default: 8000)");

  CLI::App* health = parent->add_subcommand("health", "Show server health status");
  add_address(*health, server, "Server host", "Server port");

  CLI::App* mmc = parent->add_subcommand("mmc", "MMC status and quota");
  add_address(*mmc, server, "Server host", "Server port");

  CLI::App* region = parent->add_subcommand("region", "View/change server default region");
  region->add_option("name", server.name,
                     "New region (univ, euplus, eu, asia, na, korea, china, japan, or 2-letter "
                     "country code)");
  add_address(*region, server, "Server host", "Server port");
  // Set last: subcommands added after it would inherit it.
  parent->footer(std::string(server_help_epilog()));
}

std::string server_command_of(const CLI::App& server) {
  // Without arguments, CLI11 lists the subcommands that were parsed, not those defined, so this is
  // meaningful only after parsing.
  const auto chosen = server.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

}  // namespace tavrin::cli
