// upgrade_server: installs the newest release through the installer program while the old
// server serves, proves the new version on port + 1, then replaces the old server.
#include <sstream>
#include <thread>

#include "config/server_config.hpp"
#include "core/child_process.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/install/installation.hpp"
#include "daemon/install/release_unpack.hpp"
#include "daemon/lifecycle_config.hpp"
#include "daemon/pid_file.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/readiness.hpp"
#include "daemon/server_kill.hpp"
#include "daemon/server_start.hpp"
#include "runtime/build_probe.hpp"
#include "runtime/runtime_builds.hpp"

namespace tavrin::daemon {
namespace {

constexpr auto kTrialReadyWait = std::chrono::seconds(120);
constexpr auto kOldServerGone = std::chrono::seconds(3);
// The installer may take as long as it takes; this only keeps a hung one from blocking forever.
constexpr auto kInstallerLimit = std::chrono::hours(6);
constexpr std::size_t kShownErrorLines = 5;
constexpr const char* kUnchanged = "  Old server unchanged — no downtime.\n";

std::vector<std::string> words_of(const std::optional<std::string>& text) {
  std::vector<std::string> words;
  if (!text) return words;
  std::istringstream in(*text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The last lines of the installer's error output, each behind four spaces.
void print_error_tail(const std::string& err, std::ostream& out) {
  const auto first = err.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;
  std::vector<std::string> lines;
  std::istringstream in(err.substr(first, err.find_last_not_of(" \t\r\n") - first + 1));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::size_t from = lines.size() > kShownErrorLines ? lines.size() - kShownErrorLines : 0;
  for (std::size_t i = from; i < lines.size(); ++i) out << "    " << lines[i] << "\n";
}

// Runs the installer of the current version; its exit status (printing the failure lines).
bool run_installer(const std::filesystem::path& root, const std::optional<std::string>& extra,
                   std::ostream& out) {
  const std::filesystem::path installer = root / "current" / "bin" / "tavrin-anpr-install";
  std::vector<std::string> args = {"tavrin-anpr-install", "--upgrade"};
  for (std::string& word : words_of(extra)) args.push_back(std::move(word));
  const process::RunOutcome outcome = process::run_to_end(installer, args, kInstallerLimit);
  if (outcome.exit_code == 0) return true;
  out << "  Package upgrade FAILED (exit code "
      << (outcome.exit_code ? std::to_string(*outcome.exit_code) : "None") << ")\n";
  print_error_tail(outcome.err, out);
  out << kUnchanged;
  return false;
}

// The accelerated runtime build chosen with gpu-setup, when one is active: it lives in the
// home directory, which the upgrade leaves alone, so it stays active.
std::optional<std::string> accelerated_build() {
  try {
    const auto name = onnxruntime::active_build_name();
    if (name == "onnxruntime-gpu" || name == "onnxruntime-directml") return name;
  } catch (const std::exception&) {
    // A build that cannot be told is not restored; gpu-setup can still choose it again.
  }
  return std::nullopt;
}

// Proves that the newly installed version loads the active build, with that version's own
// probe program.
void recheck_build(const std::filesystem::path& root, const std::string& build, std::ostream& out) {
  out << "  Restoring GPU backend (" << build << ")...\n";
  const auto outcome = onnxruntime::run_build_probe(root / "current" / "bin" / "tavrin-ort-probe",
                                                    onnxruntime::active_build_link());
  if (outcome.exit_code == 0) {
    out << "  ✅ " << build << " restored\n";
  } else {
    out << "  ⚠️  Failed to restore " << build << ". Run: tv-anpr gpu-setup cuda\n";
  }
}

void stop_quietly(std::optional<ProcessHandle>& process) {
  if (process) (void)terminate(*process, false);
}

// A new version that failed its trial does not stay current: a later start or restart would
// bring it up on the real port. It stays in versions/ for a look.
void restore_current(const std::filesystem::path& root, const std::filesystem::path& previous,
                     const std::string& installed, const std::string& fresh, std::ostream& out) {
  std::error_code error;
  if (previous.empty() || std::filesystem::read_symlink(root / "current", error) == previous) return;
  try {
    point_current(root, previous);
    out << "  Installation back on " << installed << " (" << fresh << " stays in "
        << (root / "versions" / fresh).string() << ")\n";
  } catch (const std::exception& failure) {
    out << "  Could not set current back on " << installed << ": " << failure.what() << "\n";
  }
}

}  // namespace

bool upgrade_server(const UpgradeOptions& options, std::ostream& out) {
  const std::optional<std::filesystem::path> root = installation_root();
  if (!root) {
    out << "Error: " << tavrin::own_program_dir().string()
        << " is not an installation (<root>/versions/<version>/bin); rebuild it from source "
           "instead.\n";
    return false;
  }
  const std::string installed = get_installed_version();
  const ServerStatus status = get_status();
  const ServerSettings settings = configured_server(load_config());
  const std::string host = options.host && !options.host->empty() ? *options.host : settings.host;
  const int port = options.port && *options.port != 0 ? *options.port : settings.port;
  const int temp_port = port + 1;
  // Held from here on, so the swap can only ever stop this very process.
  std::optional<ProcessHandle> old_server;
  if (status.running && status.pid) old_server = ProcessHandle::open(*status.pid);

  out << kRule << "\n  Tavrin ANPR Server — Seamless Upgrade\n" << kRule << "\n";
  out << "  Installed version:  " << installed << "\n";
  if (status.running) {
    out << "  Running version:    " << get_running_version().value_or("None") << " (PID: "
        << status.pid.value_or(0) << ")\n  Old server stays live during upgrade\n";
    if (const auto holder = listener_on_port(temp_port)) {
      out << "  Port " << temp_port << " is in use (PID " << holder->pid
          << "); the new server needs it for its trial run.\n"
          << kUnchanged;
      return false;
    }
  } else {
    out << "  Running version:    (not running)\n";
  }
  const auto build = accelerated_build();
  if (build) out << "  GPU backend:        " << *build << " (will restore after upgrade)\n";

  std::error_code no_link;
  const std::filesystem::path previous = std::filesystem::read_symlink(*root / "current", no_link);
  out << "\n[1/5] Upgrading package (old server still serving)...\n";
  if (!run_installer(*root, options.pip_args, out)) return false;
  if (build) recheck_build(*root, *build, out);
  const std::string fresh = read_version_file(*root / "current");
  if (fresh == installed) {
    out << "  Already at latest version (" << fresh << ")\n";
  } else {
    out << "  Upgraded: " << installed << " -> " << fresh << "\n";
  }

  if (!status.running) {
    out << "\n[2/5] Server was not running — skip seamless swap\n[3/5] Skip\n[4/5] Skip\n"
        << "[5/5] Package upgraded to " << fresh << "\n"
        << "  Start with: tv-anpr server start --daemon\n"
        << kRule << "\n";
    return true;
  }

  out << "[2/5] Starting new server on temp port " << temp_port << " (old still on " << port
      << ")...\n";
  std::optional<ProcessHandle> trial = start_daemon_raw(host, temp_port);
  if (!trial) {
    out << "  Failed to start new server on temp port.\n";
    restore_current(*root, previous, installed, fresh, out);
    out << kUnchanged;
    return false;
  }
  out << "[3/5] Waiting for new server to load models...\n";
  if (!wait_for_health(host, temp_port, kTrialReadyWait, &*trial, out)) {
    out << "  New server failed health check. Killing it.\n";
    stop_quietly(trial);
    restore_current(*root, previous, installed, fresh, out);
    out << kUnchanged;
    return false;
  }
  out << "  New server healthy! (version: " << query_version(host, temp_port) << ")\n";

  out << "[4/5] Swapping: kill old (PID " << status.pid.value_or(0) << "), restart new on port "
      << port << "...\n";
  stop_quietly(trial);
  // The old server is stopped only while it still is the server program on its port.
  std::optional<ProcessHandle> proven = old_server ? prove_server(old_server->pid(), status.port)
                                                   : std::nullopt;
  if (proven && !old_server->exited()) {
    stop_quietly(old_server);
  } else {
    out << "  Old server (PID " << status.pid.value_or(0) << ") no longer serves port "
        << status.port << " — not signalled.\n";
  }
  remove_pid_file();
  if (old_server) (void)old_server->wait_exit(kOldServerGone);
  if (start_daemon(host, port, std::nullopt, std::nullopt, out) == StartOutcome::failed) {
    out << "  CRITICAL: Failed to start on real port after swap!\n"
        << "  Try manually: tv-anpr server start --daemon\n";
    return false;
  }

  out << "[5/5] Verifying on port " << port << "...\n";
  if (wait_for_health(host, port, kTrialReadyWait, nullptr, out)) {
    const std::string final_version = query_version(host, port);
    out << "  Server live! Version: " << final_version << "\n";
    if (final_version == fresh) {
      out << "  Upgrade verified — zero downtime!\n";
    } else {
      out << "  Version mismatch (expected " << fresh << ", got " << final_version << ")\n";
    }
  } else {
    out << "  Server not responding yet (may still be loading models).\n"
        << "  Check: tv-anpr server status\n";
  }
  out << kRule << "\n";
  return true;
}

}  // namespace tavrin::daemon
