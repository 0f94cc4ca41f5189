// The pieces of a child program's captured output that failure lines show: the text without
// surrounding white space, and its last line.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// `text` without leading and trailing spaces, tabs, carriage returns and line feeds.
[[nodiscard]] std::string trimmed(std::string_view text);

// The last line of the trimmed text; empty when there is none.
[[nodiscard]] std::string last_line(std::string_view text);

}  // namespace tavrin
