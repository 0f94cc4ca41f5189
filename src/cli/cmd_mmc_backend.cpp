/*
 * Reads the back-end in force, then either prints it or stores a checked new one and afterwards
 * asks a running server to switch. The settings file is written before the network call, so a
 * server that is down or refuses does not undo the choice; the live call's outcome only decides
 * which line is printed.
 */
#include "cli/cmd_mmc_backend.hpp"

#include <chrono>
#include <exception>
#include <string>

#include "cli/reply_text.hpp"
#include "cli/server_api.hpp"
#include "config/server_config.hpp"
#include "recognition/name_folding.hpp"

namespace tavrin::cli {
namespace {

// A model switch on the server may take a while: the local back-end starts its model server.
constexpr std::chrono::seconds kSwitchTimeout(120);

// A missing `mmc` section, one that is not a mapping and one without `backend` all read as
// "cloud".
std::string current_backend(const ServerConfig& config) {
  const auto mmc = config.find("mmc");
  if (mmc == config.end() || !mmc->is_object()) return "cloud";
  const auto backend = mmc->find("backend");
  return backend == mmc->end() ? "cloud" : value_text(*backend);
}

// The file's own settings with the new choice; the ANPR_* overrides stay out of the file.
void save_backend(const std::string& backend) {
  ServerConfig config = load_config_for_update();
  ServerConfig& mmc = config["mmc"];
  // A missing section arrives here as null, and a hand-edited one may be plain text, on which the
  // string keys below would throw. An existing mapping keeps its other keys.
  if (!mmc.is_object()) mmc = ServerConfig::object();
  mmc["backend"] = backend;
  mmc["enabled"] = true;
  (void)save_config(config);
}

void switch_live(const MmcBackendArgs& args, const std::string& backend, std::ostream& out) {
  const std::string host = args.host && !args.host->empty() ? *args.host : "127.0.0.1";
  // Port 0 counts as not given, like an empty host, and becomes 8000.
  const int port = args.port && *args.port != 0 ? *args.port : 8000;
  try {
    ServerArgs address;
    address.host = host;
    address.port = port;
    const Reply reply =
        server_api(server_base_url(address) + "/api/mmc/backend", "PUT", Reply{{"backend", backend}},
                   {}, kSwitchTimeout, ApiToken::not_sent);
    // A reply without "success" counts as a failed switch.
    if (is_true(value_or(reply, "success", false))) {
      out << "   \u21BB Live server switched to '" << value_text(value_or(reply, "backend", backend))
          << "' (no restart needed).\n";
    } else {
      out << "   \u26A0\uFE0F  Live switch reported failure; check server logs.\n";
    }
  } catch (const std::exception&) {
    out << "   (No running server on " << host << ":" << port
        << " \u2014 change applies on next `tv-anpr server start`.)\n";
  }
}

}  // namespace

void cmd_mmc_backend(const MmcBackendArgs& args, std::ostream& out) {
  const std::string current = current_backend(load_config());
  if (!args.backend || args.backend->empty()) {
    out << "\nCurrent MMC backend: " << current << "\n"
        << "Switch with: tv-anpr mmc-backend <cloud|local>\n";
    return;
  }
  // Folded before the check, so "LOCAL" is accepted and stored as "local".
  const std::string backend = regions::full_lower_case(*args.backend);
  if (backend != "cloud" && backend != "local") {
    out << "\u2717 backend must be 'cloud' or 'local'\n";
    return;
  }
  save_backend(backend);
  out << "\n\u2705 MMC backend set to '" << backend << "' in server_config.yaml (was '" << current
      << "').\n";
  switch_live(args, backend, out);
}

}  // namespace tavrin::cli
