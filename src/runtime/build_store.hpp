// The runtime builds in <home>/runtime/builds: which are installed, their BUILD.json
// (version, source, SHA-256 of every file), and the switch of the "active" link. A build is
// made in a staging folder and becomes a build only when it has been proven to load.
//
//   auto installed = tavrin::onnxruntime::installed_runtimes(catalog.runtime_version);
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tavrin::onnxruntime {

// Build name -> version: every build folder with a readable BUILD.json; with none, the
// shipped copy as "onnxruntime" and `shipped_version` (when that copy exists).
[[nodiscard]] std::map<std::string, std::string> installed_runtimes(
    const std::string& shipped_version);

// The folder of the named build, installed or not.
[[nodiscard]] std::filesystem::path build_folder(const std::string& name);

// A fresh, empty staging folder for the named build (an old one is removed first).
[[nodiscard]] std::filesystem::path fresh_staging_folder(const std::string& name);

// Writes BUILD.json into `folder`: name, version, source and the SHA-256 of each file.
void write_build_record(const std::filesystem::path& folder, const std::string& name,
                        const std::string& version, const std::string& source);

// Whether every file named in the folder's BUILD.json is there with its digest. Never throws.
[[nodiscard]] bool build_files_intact(const std::filesystem::path& folder);

// Puts the staged build in place of the named build and points "active" at it; the link is
// replaced by a rename, so a program that starts meanwhile sees the old or the new build.
void activate_staged_build(const std::filesystem::path& staging, const std::string& name);

// Removes the "active" link: programs go back to the shipped copy.
void deactivate_builds();

}  // namespace tavrin::onnxruntime
