// Names that come from outside the program (file names, command-line inputs) as text. A
// file name is bytes: it may hold bytes that are no UTF-8 and control characters. Results
// files need valid UTF-8, and the terminal must never receive control characters from a
// name, so both get a form with such bytes escaped.
//
//   utf8_name("car\xff.jpg") == "car\\xff.jpg"
//   printable_name("a\x1b[2Jb.jpg") == "a\\x1b[2Jb.jpg"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The length of the well-formed UTF-8 sequence (1 to 4 bytes) that starts at `at`, or 0
// when the bytes there are not one (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// `bytes` as valid UTF-8: every byte that is not part of a well-formed sequence is written
// as the four characters \xHH (lower-case hexadecimal); well-formed text is unchanged.
[[nodiscard]] std::string utf8_name(std::string_view bytes);

// utf8_name, and also every control character written out: C0 controls and DEL as \xHH,
// C1 controls (U+0080 to U+009F) as \u00HH. What is left is safe to print.
[[nodiscard]] std::string printable_name(std::string_view bytes);

}  // namespace tavrin
