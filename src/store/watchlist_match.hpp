// The watchlist match rule: texts are compared in a normalised form (full Unicode upper
// case, blanks and hyphens removed), and a detected text matches an entry when either
// normalised text contains the other. Texts that normalise to nothing match nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/watchlist_records.hpp"

namespace tavrin::store::detail {

// Full Unicode upper-case mapping (so "ß" becomes "SS"). Throws ValueError when the text
// is not valid UTF-8.
[[nodiscard]] std::string upper_case(std::string_view text);

// Removes leading and trailing white space (every Unicode space character, the ASCII
// separators \x1c-\x1f included). Throws ValueError when the text is not valid UTF-8.
[[nodiscard]] std::string strip_whitespace(std::string_view text);

// Upper case, then every blank (U+0020) and hyphen-minus removed; nothing else is removed.
[[nodiscard]] std::string normalize_plate(std::string_view text);

// All matches, detected text first (input order), then entry (given order).
[[nodiscard]] std::vector<WatchlistMatch> match_watchlist(
    const std::vector<std::string>& detected, const std::vector<WatchlistEntry>& entries);

}  // namespace tavrin::store::detail
