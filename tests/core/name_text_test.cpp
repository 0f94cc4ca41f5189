#include "core/name_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(NameText, InvalidBytesAndControlCharactersAreWrittenOut) {
  struct Case {
    std::string bytes;
    std::string utf8;
    std::string printable;
  };
  const std::vector<Case> cases = {
      {"car.jpg", "car.jpg", "car.jpg"},
      {"\xc3\x9c"
       "B\xe4\xba\xac\xf0\x9f\x9a\x97.png",
       "\xc3\x9c"
       "B\xe4\xba\xac\xf0\x9f\x9a\x97.png",
       "\xc3\x9c"
       "B\xe4\xba\xac\xf0\x9f\x9a\x97.png"},
      {"\xff\xfe.jpg", "\\xff\\xfe.jpg", "\\xff\\xfe.jpg"},
      // A cut-off sequence, an overlong form and an encoded surrogate are not UTF-8.
      {"a\xe4\xba", "a\\xe4\\xba", "a\\xe4\\xba"},
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      // Controls stay in the UTF-8 form (JSON escapes them) and are written out for printing.
      {"a\x1b[2J\n\x7f.jpg", "a\x1b[2J\n\x7f.jpg", "a\\x1b[2J\\x0a\\x7f.jpg"},
      {"\xc2\x9b"
       "31m\xc2\xa0",
       "\xc2\x9b"
       "31m\xc2\xa0",
       "\\u009b31m\xc2\xa0"},
      {std::string("nul\0", 4), std::string("nul\0", 4), "nul\\x00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_name(c.bytes), c.utf8) << c.printable;
    EXPECT_EQ(printable_name(c.bytes), c.printable);
  }
}

}  // namespace
}  // namespace tavrin
