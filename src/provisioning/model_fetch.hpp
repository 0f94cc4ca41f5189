// Puts verified model files in the model store: keeps local copies that match their
// catalogue entries, takes missing or altered ones from the copies shipped with the
// installation, and downloads the rest over HTTPS. A file reaches its store name only by
// an atomic rename after its length and SHA-256 were checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "provisioning/model_catalog.hpp"

namespace tavrin::provisioning::detail {

// The store paths of `files`, in order, each verified during this call. Files are put in
// place one after the other; the first failure ends the call (files placed before stay).
// Throws V17ModelError with a message for the user, or other errors (store folder cannot
// be created, a store file cannot be read, an unreadable shipped catalogue).
// Thread-safe: threads asking for the same file name are serialised.
[[nodiscard]] std::vector<std::string> v17_obtain(const std::vector<std::string>& files);

// Whether `path` is a regular file of exactly entry.size bytes whose SHA-256 is
// entry.sha256. A wrong length answers false without hashing; read errors are thrown.
[[nodiscard]] bool v17_model_matches(const std::filesystem::path& path,
                                     const ModelCatalogEntry& entry);

// Copies the shipped copy of `name` into the store if it matches `entry`. Returns false,
// leaving the store untouched, when there is no shipped copy or it does not match.
// Throws when the store cannot be written.
bool v17_install_shipped(const std::string& name, const ModelCatalogEntry& entry);

// Downloads `name` from `url` into the store with a progress line, checks its length and
// digest and renames it into place. Throws V17ModelError: the address is missing or does
// not lie under <store base>g<gen>/<name>? (nothing is created then); the transfer failed;
// the data was incomplete or altered. No partial file is left behind.
void v17_fetch_model(const std::string& name, const ModelCatalogEntry& entry,
                     const std::optional<std::string>& url);

}  // namespace tavrin::provisioning::detail
