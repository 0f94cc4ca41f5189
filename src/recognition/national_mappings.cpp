#include "recognition/national_mappings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string_view>

#include "core/errors.hpp"
#include "recognition/region_resolution.hpp"

namespace tavrin::regions::detail {
namespace {

// A region group: the codes that start with `prefix` (and are longer than it), apart from the
// excluded ones, make up the group `code`. An empty excluded entry excludes nothing.
struct RegionGroup {
  std::string_view code;
  std::string_view prefix;
  std::array<std::string_view, 2> excluded;
};

// Built in this order; "euplus" is a coarse region of its own, not part of the "eu" group.
constexpr std::array<RegionGroup, 7> kRegionGroups = {{
    {"eu", "eu", {"euplus", "eu"}},
    {"exussr", "exussr", {"exussr", ""}},
    {"asia", "asia", {"asia", ""}},
    {"africa", "africa", {"africa", ""}},
    {"oceania", "oceania", {"oceania", ""}},
    {"southamerica", "southamerica", {"southamerica", ""}},
    {"uk", "uk", {"uk", ""}},
}};

RegionIndices sorted_distinct(const std::set<std::int64_t>& values) {
  return {values.begin(), values.end()};
}

template <typename Json>
RegionIndices indices_of(const std::string& key, const Json& values) {
  if (!values.is_array()) {
    throw TypeError("national_mappings['" + key + "'] must be a list of integers, not " +
                    std::string(values.type_name()));
  }
  RegionIndices indices;
  indices.reserve(values.size());
  for (const auto& value : values) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      indices.push_back(value.template get<std::int64_t>());
    } else if (value.is_number_unsigned() &&
               value.template get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      indices.push_back(static_cast<std::int64_t>(value.template get<std::uint64_t>()));
    } else {
      throw TypeError("national_mappings['" + key + "'] must be a list of integers, found " +
                      value.dump());
    }
  }
  return indices;
}

void add_groups(NationalMappings& mappings) {
  for (const auto& group : kRegionGroups) {
    if (mappings.contains(std::string(group.code))) continue;  // the configuration named it
    std::set<std::int64_t> members;
    for (const auto& [code, indices] : mappings) {
      const bool excluded =
          std::find(group.excluded.begin(), group.excluded.end(), code) != group.excluded.end();
      if (code.size() > group.prefix.size() && code.starts_with(group.prefix) && !excluded) {
        members.insert(indices.begin(), indices.end());
      }
    }
    if (!members.empty()) mappings.emplace(group.code, sorted_distinct(members));
  }
}

template <typename Json>
NationalMappings normalize(const Json& raw) {
  if (!raw.is_object()) {
    throw TypeError("national_mappings must be an object, not " + std::string(raw.type_name()));
  }
  NationalMappings mappings;
  for (const auto& [key, values] : raw.items()) {
    RegionIndices indices = indices_of(key, values);
    std::string code = resolve_region(key);
    const auto existing = mappings.find(code);
    if (existing == mappings.end()) {
      mappings.emplace(std::move(code), std::move(indices));
    } else {
      // Keys that resolve to one code (say "DE" and "Germany") share one merged list.
      std::set<std::int64_t> merged(existing->second.begin(), existing->second.end());
      merged.insert(indices.begin(), indices.end());
      existing->second = sorted_distinct(merged);
    }
  }
  add_groups(mappings);
  return mappings;
}

}  // namespace

NationalMappings normalize_national_mappings(const nlohmann::json& raw) { return normalize(raw); }

NationalMappings normalize_national_mappings(const nlohmann::ordered_json& raw) {
  return normalize(raw);
}

}  // namespace tavrin::regions::detail
