// The server configuration: built-in defaults, the settings file "server_config.yaml" in the
// configuration directory, and the ANPR_* environment overrides, each layer over the last.
//
//   tavrin::ServerConfig config = tavrin::load_config();
//   int port = config["server"]["port"].get<int>();
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrin {

// A mapping of sections (server, models, storage, health, mmc with mmc.local, logging) to
// mappings of settings, in the order in which they are written. Sections and keys that the
// settings file adds are kept; values have the type the file gives them, unchecked.
using ServerConfig = nlohmann::ordered_json;

// A new record holding the defaults. The two paths (storage.database, logging.file) follow
// the configuration directory of the moment.
[[nodiscard]] ServerConfig get_default_config();

// Defaults, then the settings file at `config_path` (default: the configuration directory
// joined with "server_config.yaml") merged in, then the ANPR_* overrides. A missing file is
// no error. A file that cannot be read or parsed, or whose top level is not a mapping,
// prints "Warning: Could not load <path>: <reason>" to standard output and is skipped.
// Throws OSError when asking whether the file exists fails, ValueError for a numeric
// override that does not convert, TypeError when the file replaced an overridden section
// with something that is not a mapping.
[[nodiscard]] ServerConfig load_config(
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The record to change and write back: the defaults with the settings file merged in, but
// no ANPR_* overrides, so that saving it never puts a value from the environment into the
// file. Throws ValueError "Could not load <path>: <reason>" when the file exists but cannot
// be read or parsed, or its top level is not a mapping, so that a file that did not load is
// never written over; OSError when asking whether it exists fails.
[[nodiscard]] ServerConfig load_config_for_update(
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

// Writes `config` as block-style YAML to `config_path` (default as above), creating the
// directory, and returns the path. The value of mmc.api_secret is never taken from the
// record: the file keeps the value it held before (the empty text if none), so a secret from
// ANPR_MMC_SECRET never reaches the disk. The file is replaced atomically and is owner-only
// (mode 600, or its old mode where that was stricter), since it may hold the secret; missing
// folders are made owner-only (700); a symbolic link to it stays a link. Throws OSError.
std::filesystem::path save_config(
    const ServerConfig& config,
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

// Creates the configuration directory and writes the defaults to "server_config.yaml" there
// (owner-only, as save_config does) unless a file already exists; returns its path either
// way. Throws OSError.
std::filesystem::path save_default_config();

}  // namespace tavrin
