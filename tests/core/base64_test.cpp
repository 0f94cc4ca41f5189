// The lenient Base64 decoder: what it skips, where it stops, and what it refuses, with the
// results Python's base64.b64decode gives for the same texts.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace tavrin {
namespace {

TEST(Base64, DecodesSkippingCharactersOutsideTheAlphabet) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"YWJjZGU=", "abcde"},
      {"YWJj\r\nZGVm\n", "abcdef"},  // line breaks
      {" Y W J j ", "abc"},          // blanks
      {"YWJj!*ZA==", "abcd"},        // other ASCII outside the alphabet
      {"YR==", "a"},                 // leftover bits are not checked
      {"YQ==YWJj", "a"},             // the first complete padding ends the data
      {"Y=Q==", "a"},                // "=" before two data characters is skipped
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, RefusesTextsThatDoNotEndInACompleteGroup) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"YQ", "Incorrect padding"},
      {"YQ=", "Incorrect padding"},
      {"YWJjZ", "cannot be 1 more than a multiple of 4"},
      {"data:image/png;base64,iVBORw0KGgo=", "Incorrect padding"},  // the header is data too
      {"YW\xc3\xa4Jj", "only ASCII characters"},
  };
  for (const auto& c : cases) {
    try {
      (void)decode_base64(c.text);
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tavrin
