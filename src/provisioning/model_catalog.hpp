// The catalogue of model files: size, SHA-256 and store folder ("gen") of each file.
// The entries shipped with the installation (catalog.json beside the shipped models) are
// the pinned ones: a fresh catalogue from the model store must agree with them.
//
// catalog.json is a JSON object: file name -> {"size": int, "sha256": hex, "gen": int}.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::provisioning::detail {

struct ModelCatalogEntry {
  std::int64_t size = 0;  // exact length of the file in bytes
  std::string sha256;     // 64 lower-case hexadecimal digits
  std::int64_t gen = 0;   // store folder "g<gen>" of the file
};

// Reads one entry; other keys are ignored. Throws ValueError when a key is missing or has
// the wrong kind (size and gen must be integers, sha256 text).
[[nodiscard]] ModelCatalogEntry catalog_entry_from_json(const nlohmann::json& value);

// The pinned entry of a model file from the shipped catalog.json, or nullopt when the
// catalogue or the entry is missing. Throws ValueError when the catalogue is unreadable.
[[nodiscard]] std::optional<ModelCatalogEntry> v17_pinned_entry(std::string_view file_name);

// The entry kept on hand for a model file: the pinned one, else the one remembered from
// the last refresh (<home>/models/v17_catalog.json), else nullopt. No network. Throws
// ValueError when the shipped catalogue is unreadable.
[[nodiscard]] std::optional<ModelCatalogEntry> v17_catalog_entry(std::string_view file_name);

// Fresh entries and download addresses for model files.
struct CatalogRefresh {
  std::map<std::string, ModelCatalogEntry> entries;  // every requested name
  std::map<std::string, std::string> addresses;      // a name may be missing
};

// Fetches the model store's catalog.json over HTTPS and returns the entries and download
// addresses of `file_names` (at least one), and remembers the entries for later calls.
// Without a store setting no request is made: pinned entries come back without addresses.
// Throws V17ModelError when the catalogue cannot be fetched or read, lacks a requested
// file, or disagrees with a pinned size or digest.
[[nodiscard]] CatalogRefresh v17_catalog_refresh(const std::vector<std::string>& file_names);

// <base>g<gen>/<file_name>?sha256=<digest>
[[nodiscard]] std::string v17_download_address(const std::string& base, std::string_view file_name,
                                               const ModelCatalogEntry& entry);

}  // namespace tavrin::provisioning::detail
