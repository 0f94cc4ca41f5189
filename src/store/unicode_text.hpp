// UTF-8 text to and from ICU's strings, and case folding, for the store's comparisons of
// plate texts (watchlist matching, plate search).
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace tavrin::store::detail {

// Throws ValueError "text is not valid UTF-8" for bytes that are not well-formed UTF-8.
[[nodiscard]] icu::UnicodeString from_utf8(std::string_view text);

[[nodiscard]] std::string to_utf8(const icu::UnicodeString& text);

// Full Unicode case folding ("ÄÖÜ" and "äöü" alike, "ß" as "ss"), for comparing texts
// without regard to case. Throws ValueError when the text is not valid UTF-8.
[[nodiscard]] std::string fold_case(std::string_view text);

}  // namespace tavrin::store::detail
