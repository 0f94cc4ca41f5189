// The reader model's per-region character lists: the configuration's "national_mappings" with
// every key resolved to an internal region code, duplicates merged, and region groups added.
//
//   auto mappings =
//   tavrin::regions::detail::normalize_national_mappings(config["national_mappings"]);
//   mappings.at("eude");  // the vocabulary indices that German plates use
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrin::regions {

// Vocabulary indices that decoding may choose.
using RegionIndices = std::vector<std::int64_t>;

// Internal region code to its indices. Ordered by code, which is also code-point order for
// UTF-8 keys, the order in which available_regions lists them.
using NationalMappings = std::map<std::string, RegionIndices>;

namespace detail {

// Resolves each key of the configuration's "national_mappings" object to an internal region
// code. A code reached by one key keeps that key's list as given (order and repeats kept); a
// code reached by several keys gets the ascending distinct union of their lists. Then each
// region group ("eu", "exussr", "asia", "africa", "oceania", "southamerica", "uk") that the
// configuration does not name itself gets the ascending distinct union of the lists of the
// codes that extend its prefix, when there are any.
// Throws TypeError when `raw` is not an object, a value is not an array, or an entry is not a
// 64-bit signed integer. Thread-safe.
[[nodiscard]] NationalMappings normalize_national_mappings(const nlohmann::json& raw);
[[nodiscard]] NationalMappings normalize_national_mappings(const nlohmann::ordered_json& raw);

}  // namespace detail
}  // namespace tavrin::regions
