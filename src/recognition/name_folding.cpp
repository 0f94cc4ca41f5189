/*
 * Prepares region names for comparison through three steps that callers chain as they need.
 * Lower-casing and separator removal each build a new string, while trimming only narrows a view
 * of the caller's text. The two steps that use ICU share one length guard, because ICU counts
 * bytes in 32-bit signed integers.
 */
#include "recognition/name_folding.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "core/errors.hpp"

namespace tavrin::regions {
namespace {

bool is_strippable_space(UChar32 c) {
  if (c < 0) return false;  // an ill-formed byte is text, not space
  return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// Without this guard, the cast could turn a size of 2^31 bytes into a negative length; 2^31 - 1
// still passes.
int32_t checked_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw ValueError("Text too long to normalise");
  }
  return static_cast<int32_t>(text.size());
}

}  // namespace

std::string full_lower_case(std::string_view text) {
  std::string lowered;
  // Only a starting capacity: U+0130 grows from two bytes to three when lowered, and the sink then
  // extends the string.
  lowered.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") keeps the language-neutral mappings: no Turkish dotless i.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), checked_length(text)), sink,
                            nullptr, status);
  if (U_FAILURE(status)) {
    throw RuntimeError(std::string("Unicode lower-casing failed: ") + u_errorName(status));
  }
  return lowered;
}

std::string_view strip_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = checked_length(text);
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_strippable_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  // Stopping at `begin` makes all-space text an empty view.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!is_strippable_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string remove_separators(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    // Comparing single bytes cannot split a character, since UTF-8 multi-byte sequences contain no
    // ASCII bytes.
    if (c != '_' && c != ' ' && c != '-') kept.push_back(c);
  }
  return kept;
}

}  // namespace tavrin::regions
