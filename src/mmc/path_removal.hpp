// Removal of a downloaded tree (the local model files, the llama-server installation) and the
// report of it: what went and how many bytes the tree held just before.
//
//   RemovalReport report = tavrin::mmc::remove_tree(dir);  // {"removed", "freed_bytes", "dir"}
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrin::mmc {

struct RemovalReport {
  std::vector<std::string> removed;  // empty, or the one directory concerned
  std::uintmax_t freed_bytes = 0;    // the tree's size measured before the removal
  std::string dir;
};

void to_json(nlohmann::ordered_json& json, const RemovalReport& report);

// The bytes that removing `path` frees: every regular file below it. Links (`path` itself
// included) count nothing and are not followed, as removal leaves their targets. Unreadable
// entries are skipped; an error of the walk ends it with the sum so far; a missing path
// gives 0. Never throws.
[[nodiscard]] std::uintmax_t dir_size(const std::filesystem::path& path);

// Removes a file or a link (never its target) or a whole directory tree, passing over
// entries that resist. True when something stood at `p` (also when parts of a tree stayed),
// false when nothing did or the removal failed outright. Never throws.
bool rm_path(const std::filesystem::path& p);

// Measures `dir`, removes it and reports both.
[[nodiscard]] RemovalReport remove_tree(const std::filesystem::path& dir);

}  // namespace tavrin::mmc
