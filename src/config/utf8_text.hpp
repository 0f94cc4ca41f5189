// Text checks shared by the readers of the configuration directory's files and variables:
// trimming white space and telling UTF-8 text from other bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin::server_config::detail {

// `text` without ASCII white space (space, tab, line ends, vertical tab, form feed) at
// either end.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
[[nodiscard]] bool is_utf8(std::string_view text);

// The number of characters of well-formed UTF-8 text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

}  // namespace tavrin::server_config::detail
