// The `llama-server` program of the local make/model/colour back-end: found on this machine
// (an explicit path, TAVRIN_LLAMA_SERVER, the marker of our last installation, PATH),
// installed from llama.cpp's prebuilt releases for this platform and GPU, and removed. An
// installation unpacks into a scratch directory beside its target and runs the program
// once ("--version") before the marker points at it.
//
//   std::string program = tavrin::mmc::find_server_bin();   // a path, or "llama-server"
//   LlamaServerInstall installed = tavrin::mmc::download_server_bin("auto");
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mmc/llama_release.hpp"
#include "mmc/path_removal.hpp"

namespace tavrin::mmc {

inline constexpr const char* LLAMA_SERVER_NAME = "llama-server";

struct LlamaInstallSettings {
  std::filesystem::path bin_dir;  // "~/.tavrin/bin": candidate directories and the marker
  std::string api_latest_url;     // the release API's record of the latest release
  std::string download_base;      // "<tag>/<archive>" is appended after a "/"
  std::chrono::milliseconds run_check_limit = std::chrono::seconds(30);
  std::optional<Platform> platform;  // the host's when not set
};

// This process's settings, read once at first use: the user's home (whatever
// TAVRIN_ANPR_HOME says), and the hosts TAVRIN_LLAMA_API_HOST (default "api.github.com")
// and TAVRIN_LLAMA_DL_HOST (default "github.com"). Thread-safe.
[[nodiscard]] const LlamaInstallSettings& llama_install_settings();

// "llama_server_path.txt" in the bin directory.
[[nodiscard]] std::filesystem::path bin_marker(const LlamaInstallSettings& settings);

struct LlamaServerInstall {
  std::string path;
  std::string variant;              // "existing", or the variant installed
  std::optional<std::string> tag;   // nullopt for "existing"
  std::optional<std::string> note;  // "already available", or the archive table's note
};

void to_json(nlohmann::ordered_json& json, const LlamaServerInstall& install);

// The program to start: a non-empty `override` unchanged; else TAVRIN_LLAMA_SERVER when it
// names an existing path; else the marker's path when it exists; else the first
// "llama-server" on PATH; else the bare name "llama-server". Never throws.
[[nodiscard]] std::string find_server_bin(
    const std::optional<std::string>& override = {},
    const LlamaInstallSettings& settings = llama_install_settings());

// Whether the program runs: "--version" exits with 0 or prints "version" (any case) on
// either stream within `limit`. A program others can write is never run (false). Never
// throws.
[[nodiscard]] bool server_bin_runs(const std::string& program,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// The first non-directory entry named `name` (else `name` + ".exe") found walking `root`
// top-down, links to directories not followed. Never throws.
[[nodiscard]] std::optional<std::filesystem::path> find_in_tree(const std::filesystem::path& root,
                                                                const std::string& name);

// Makes a usable llama-server available: one already there ("existing", unless `force`), or
// the release archive of `tag` (default: the latest release) for `variant` ("auto": vulkan
// with an NVIDIA GPU on Linux, cuda on Windows, else cpu; metal elsewhere), with cpu as the
// fall-back of vulkan on Linux and cuda on Windows. Throws ValueError for a tag or variant
// that cannot name a directory, what the release lookup and the creation of the bin
// directory throw, and RuntimeError "could not obtain llama-server (<system>/<arch>); build
// from source and set TAVRIN_LLAMA_SERVER. Details: ..." when no candidate worked.
[[nodiscard]] LlamaServerInstall download_server_bin(
    const std::string& variant = "auto", const std::optional<std::string>& tag = {},
    bool force = false, const LlamaInstallSettings& settings = llama_install_settings());

// Measures and removes the bin directory (candidates and marker). Never throws for
// file-system errors.
[[nodiscard]] RemovalReport remove_server_bin(
    const LlamaInstallSettings& settings = llama_install_settings());

}  // namespace tavrin::mmc
