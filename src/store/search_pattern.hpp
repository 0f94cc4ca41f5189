// LIKE patterns for the make/model/colour filters, which search the stored JSON text of the
// detections table (the plate search matches plate texts: plate_text_match.hpp).
#pragma once

#include <string>
#include <string_view>

namespace tavrin::store::detail {

// The text as it appears inside the stored JSON text: every character outside ASCII as
// its \uXXXX escape (two for characters beyond the basic plane); ASCII unchanged, so LIKE
// wildcards and JSON punctuation in the query keep their meaning. Throws ValueError when
// the text is not valid UTF-8.
[[nodiscard]] std::string stored_text_form(std::string_view text);

// "%\"" + key + "\"%" + stored_text_form(value) + "%": the quoted key somewhere, the value
// anywhere after it.
[[nodiscard]] std::string keyed_value_pattern(std::string_view key, std::string_view value);

}  // namespace tavrin::store::detail
