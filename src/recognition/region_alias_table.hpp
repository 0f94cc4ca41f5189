// The library's six region codes ("eup", "na", "kr", "cn", "jp", "univ") and the mapping of
// free-form region names (country codes, country names, region words) onto them and onto the
// reader's coarse internal region codes.
//
//   tavrin::normalize_region_alias(" Germany ");  // "eup"
//   tavrin::to_internal_region("South-Korea");    // "korea"
//   tavrin::to_internal_region(std::nullopt);     // "univ"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The API region code of a region name; no name gives "univ". The name is trimmed,
// lower-cased (full Unicode) and stripped of "_", " " and "-" before the lookup. Callers that
// hold another kind of value pass its text form.
// Throws ValueError "Unsupported region '<name as given>'. ..." for a name that the table does
// not know. Thread-safe.
[[nodiscard]] std::string normalize_region_alias(std::optional<std::string_view> region);

// The reader's coarse internal region code ("euplus", "na", "korea", "china", "japan", "univ")
// of a region name. Same rules and errors as normalize_region_alias. Thread-safe.
[[nodiscard]] std::string to_internal_region(std::optional<std::string_view> region);

// Same as normalize_region_alias. Thread-safe.
[[nodiscard]] std::string to_api_region(std::optional<std::string_view> region);

}  // namespace tavrin
