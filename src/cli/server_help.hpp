// The help text of `tv-anpr server`: printed whole for `server` without a subcommand, and,
// without its first line, the epilog of `server -h`.
#pragma once

#include <string_view>

namespace tavrin::cli {

// 42 lines, no line break after the last.
inline constexpr std::string_view SERVER_HELP =
    "Usage: tv-anpr server <command>\n"
    "\n"
    "Server lifecycle:\n"
    "  start    Start the ANPR REST API server\n"
    "  stop     Stop the background server\n"
    "  restart  Restart the server\n"
    "  status   Check if server is running\n"
    "  list     List all running ANPR server instances\n"
    "  upgrade  Upgrade package and restart server\n"
    "  logs     View server logs\n"
    "  token    Show the API token and a dashboard sign-in link (--rotate for a new one)\n"
    "\n"
    "Server API (talk to running server):\n"
    "  detect   Send image(s) for plate detection\n"
    "  health   Show server health status\n"
    "  mmc      MMC status and quota\n"
    "  region   View/change default OCR region\n"
    "\n"
    "Quick start:\n"
    "  tv-anpr server start --daemon            # start in background\n"
    "  tv-anpr server detect car.jpg            # detect (local only)\n"
    "  tv-anpr server detect car.jpg --mmc      # detect + MMC enrichment\n"
    "  tv-anpr server detect *.jpg --region kr  # batch with region\n"
    "  tv-anpr server health                    # check health\n"
    "  tv-anpr server list                      # list all running instances\n"
    "  tv-anpr server stop --port 8001          # stop specific instance\n"
    "  tv-anpr server stop --all                # stop all instances\n"
    "  tv-anpr server mmc                       # MMC status\n"
    "  tv-anpr server region                    # view region\n"
    "  tv-anpr server region korea              # change region\n"
    "\n"
    "REST API (curl):\n"
    "  curl -X POST http://127.0.0.1:8000/api/anpr -F \"image=@car.jpg\"\n"
    "  curl -X POST http://127.0.0.1:8000/api/anpr/mmc -F \"image=@car.jpg\"\n"
    "  curl http://127.0.0.1:8000/api/health\n"
    "  (Windows PowerShell: use curl.exe instead of curl)\n"
    "\n"
    "Web UI & docs:\n"
    "  http://127.0.0.1:8000/                    # Dashboard\n"
    "  http://127.0.0.1:8000/docs                # Swagger UI\n"
    "\n"
    "Run 'tv-anpr server <command> -h' for command options.";

// The epilog of `server -h`: the text above from the empty line after its first line on.
[[nodiscard]] constexpr std::string_view server_help_epilog() {
  return SERVER_HELP.substr(SERVER_HELP.find('\n') + 1);
}

}  // namespace tavrin::cli
