// The reader's region table: free-form region names (already in token form) to internal region
// codes. Its order is the order in which the server's region catalogue lists it.
//
//   for (const auto& [alias, code] : tavrin::REGION_MAPPING) { ... }
//   tavrin::regions::find_region_code("germany");  // "eude"
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrin {

// One key of the region table and the internal region code it stands for.
struct RegionMappingEntry {
  std::string_view alias;
  std::string_view code;
};

inline constexpr std::size_t kRegionMappingSize = 215;

// The region table in insertion order. Keys are in token form (see region_resolution.hpp).
// Constant; safe to read from any thread.
extern const std::array<RegionMappingEntry, kRegionMappingSize> REGION_MAPPING;

namespace regions {

// The code that REGION_MAPPING gives for a token, or nothing when the token is not a key.
// Thread-safe.
[[nodiscard]] std::optional<std::string_view> find_region_code(std::string_view token);

}  // namespace regions
}  // namespace tavrin
