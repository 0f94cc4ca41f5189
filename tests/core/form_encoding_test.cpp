// Query strings in the form-encoded form, and the comparison of secrets.
#include "core/form_encoding.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"

namespace tavrin {
namespace {

TEST(FormEncoding, KeepsTheUnreservedSetAndEncodesEverythingElseByteForByte) {
  EXPECT_EQ(form_encode_component("AZaz09_.-~"), "AZaz09_.-~");
  // A space becomes "+", so a real "+" has to be written as %2B or it would be read back as a
  // space.
  EXPECT_EQ(form_encode_component("a b+c&d=e/f%"), "a+b%2Bc%26d%3De%2Ff%25");
  // The two bytes of one UTF-8 character are encoded separately, and \x01 keeps its leading zero.
  EXPECT_EQ(form_encode_component("\xc3\xa9\x01"), "%C3%A9%01");
  EXPECT_EQ(form_encode({{"user_id", "u 1"}, {"signature", "s=/"}}),
            "user_id=u+1&signature=s%3D%2F");
  EXPECT_EQ(form_encode({}), "");
}

TEST(SecretsEqual, ComparesWholeTextsOfAnyLength) {
  EXPECT_TRUE(secrets_equal("token", "token"));
  EXPECT_TRUE(secrets_equal("", ""));
  EXPECT_FALSE(secrets_equal("token", "tokeN"));
  EXPECT_FALSE(secrets_equal("token", "token "));
  EXPECT_FALSE(secrets_equal("", "token"));
  // A comparison that stopped at the NUL byte would see "a" on both sides.
  EXPECT_FALSE(secrets_equal(std::string("a\0b", 3), "a"));
}

}  // namespace
}  // namespace tavrin
