// The text steps shared by the two region-name rules (the reader's token rule and the
// region-alias key rule): full Unicode lower-casing, whitespace trimming, separator removal.
//
//   fold_separators(strip_whitespace(full_lower_case(" South_Korea ")))  // "southkorea"
#pragma once

#include <string>
#include <string_view>

namespace tavrin::regions {

// Full Unicode lower-casing of UTF-8 text with the root locale's rules (multi-character
// mappings such as U+0130 and the final-sigma context included). Ill-formed UTF-8 bytes pass
// through unchanged. Throws ValueError for text longer than 2 GiB. Thread-safe.
[[nodiscard]] std::string full_lower_case(std::string_view text);

// Removes leading and trailing whitespace: the Unicode White_Space characters plus the four
// information separators U+001C..U+001F, the set that Python's str.strip() removes, so a
// name folds the same whether it comes through the Python binding or from C++.
[[nodiscard]] std::string_view strip_whitespace(std::string_view text);

// Removes every "_", every space " " and every "-" (other whitespace inside the text stays).
[[nodiscard]] std::string remove_separators(std::string_view text);

}  // namespace tavrin::regions
