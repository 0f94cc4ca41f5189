// The parsed-argument record that the tv-anpr parser hands to every command handler: the
// command name and the fields of that command's options, with their defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli {

// Options of `read`.
struct ReadArgs {
  std::vector<std::string> input;  // one or more files or directories, as typed
  std::string detector_model = "640p_fp32";
  std::string ocr_model = "fp32";
  std::string region = "univ";
  std::string detector_version = "v17";  // only "v17" parses; nothing reads it
  std::string ocr_version = "v17";       // only "v17" parses; nothing reads it
  std::string backend = "cpu";           // "cpu", "cuda" or "directml"
  double confidence = 0.5;               // plates below this text confidence are dropped
  std::optional<std::string> output;     // annotated copy: a file, or a directory for several
  std::optional<std::string> json;       // results file
};

// Options of `server` and its subcommands; each subcommand fills only its own. An option
// that was not given holds nothing (or its default), and the handler applies the default
// its help text names.
struct ServerArgs {
  std::string server_command;  // empty when no subcommand was given
  // start, restart, upgrade (bind address); detect, health, mmc, region (server address)
  std::optional<std::string> host;
  std::optional<int> port;
  // start
  bool daemon = false;
  std::optional<int> threads;  // also restart; --workers or --threads
  std::optional<std::string> config;
  // stop
  bool force = false;
  std::optional<int> target_port;
  std::optional<int> target_pid;
  bool stop_all = false;
  // token
  bool rotate = false;
  // upgrade
  std::optional<std::string> pip_args;
  // logs
  int lines = 50;
  bool follow = false;
  // detect
  std::vector<std::string> images;
  bool mmc = false;
  std::optional<std::string> region;
  // region
  std::optional<std::string> name;
};

// Options of `mmc-setup`.
struct MmcSetupArgs {
  std::optional<std::string> hf_endpoint;
  std::optional<std::string> server_bin;  // read only with skip_llama
  std::string llama_variant = "auto";     // "auto", "cpu", "vulkan", "cuda" or "metal"
  std::optional<std::string> llama_tag;
  bool skip_llama = false;
  bool no_download = false;
};

// Options of `mmc-backend`.
struct MmcBackendArgs {
  std::optional<std::string> backend;  // "cloud" or "local"; none shows the current one
  std::optional<std::string> host;     // of a running server, for the live switch
  std::optional<int> port;
};

// Options of `mmc-uninstall`.
struct MmcUninstallArgs {
  bool all = false;
  bool models_only = false;
  bool yes = false;
};

struct ParsedArgs {
  std::string command;  // empty when no command was given
  std::string gpu_target = "cuda";  // gpu-setup: "cuda", "gpu", "directml" or "cpu"
  ReadArgs read;        // meaningful when command == "read"
  ServerArgs server;    // meaningful when command == "server"
  MmcSetupArgs mmc_setup;          // meaningful when command == "mmc-setup"
  MmcBackendArgs mmc_backend;      // meaningful when command == "mmc-backend"
  MmcUninstallArgs mmc_uninstall;  // meaningful when command == "mmc-uninstall"
};

}  // namespace tavrin::cli
