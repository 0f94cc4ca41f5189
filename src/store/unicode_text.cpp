/*
 * Converts between UTF-8 and ICU strings, rejecting malformed input up front, so that case folding
 * works on whole characters.
 */
#include "store/unicode_text.hpp"

#include <unicode/ustring.h>

#include "core/errors.hpp"

namespace tavrin::store::detail {

icu::UnicodeString from_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Validate first: fromUTF8 would quietly replace bad bytes.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // The call only measures, with no output buffer, so valid non-empty text sets a buffer overflow
  // status. That is expected, and therefore only these two codes count as bad input.
  if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_ARGUMENT_ERROR) {
    throw ValueError("text is not valid UTF-8");
  }
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string fold_case(std::string_view text) {
  icu::UnicodeString wide = from_utf8(text);
  return to_utf8(wide.foldCase());
}

}  // namespace tavrin::store::detail
