// Decoding of standard Base64 text that arrives from outside (alphabet with "+" and "/",
// "=" padding), leniently: ASCII characters outside the alphabet, such as line breaks and
// blanks, are skipped; decoding stops at the first complete padding.
//
//   std::string image = decode_base64("iVBORw0K\nGgo=");
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Throws ValueError when the text holds a non-ASCII character, or when its data characters
// do not end in a complete, correctly padded group ("Incorrect padding", or a count that is
// one more than a multiple of four). Nothing in front of the data is stripped: a data-URL
// header is decoded like any other characters.
[[nodiscard]] std::string decode_base64(std::string_view text);

}  // namespace tavrin
