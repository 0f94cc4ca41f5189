// How the reader turns a region name into an internal region code: the token rule, then a
// REGION_MAPPING lookup, with unknown tokens standing for themselves (so "eude" works directly).
//
//   tavrin::regions::resolve_region(" EU+ ");        // "euplus"
//   tavrin::regions::resolve_region("Deutschland");  // "eude"
//   tavrin::regions::resolve_region("narnia");       // "narnia"
#pragma once

#include <string>
#include <string_view>

namespace tavrin::regions {

// The internal region code for a region name: the REGION_MAPPING value of its token, or the
// token itself when the table has no such key. Throws ValueError only for text over 2 GiB.
// Thread-safe.
[[nodiscard]] std::string resolve_region(std::string_view name);

namespace detail {

// The token rule: full Unicode lower-casing, trimming of surrounding whitespace, removal of
// "_", " " and "-", and "+" written as "plus". Thread-safe.
[[nodiscard]] std::string normalize_region_token(std::string_view value);

}  // namespace detail
}  // namespace tavrin::regions
