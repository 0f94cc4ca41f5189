/*
 * Checks how the project's exception types are named and how they are related. describe_error
 * turns a caught exception into its kind, a colon and its message, and the types derive from
 * standard exceptions or from each other, so a handler for a base type also receives the derived
 * ones.
 */
#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ErrorKind, NamesEachKindAndKeepsTheMessage) {
  // Each exception is caught as std::exception, so the kind has to come from its actual type. The
  // derived types need their own name, not that of their base: FileNotFoundError is also an
  // OSError. A type outside the project's own, here std::logic_error, becomes "Exception".
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { throw ValueError("bad value"); }, "ValueError: bad value"},
      {[] { throw TypeError("bad type"); }, "TypeError: bad type"},
      {[] { throw KeyError("k"); }, "KeyError: k"},
      {[] { throw RuntimeError("failed"); }, "RuntimeError: failed"},
      {[] { throw NotImplementedError("later"); }, "NotImplementedError: later"},
      {[] { throw OSError("disk"); }, "OSError: disk"},
      {[] { throw TimeoutError("slow"); }, "TimeoutError: slow"},
      {[] { throw FileNotFoundError("gone"); }, "FileNotFoundError: gone"},
      {[] { throw std::logic_error("other"); }, "Exception: other"},
  };
  for (const auto& [raise, expected] : cases) {
    try {
      raise();
      FAIL() << "no exception for " << expected;
    } catch (const std::exception& error) {
      EXPECT_EQ(describe_error(error), expected);
    }
  }
}

TEST(ErrorKind, FitsTheStandardHierarchy) {
  EXPECT_THROW(throw ValueError("x"), std::invalid_argument);
  EXPECT_THROW(throw RuntimeError("x"), std::runtime_error);
  EXPECT_THROW(throw NotImplementedError("x"), RuntimeError);
  EXPECT_THROW(throw TimeoutError("x"), OSError);
  EXPECT_THROW(throw FileNotFoundError("x"), OSError);
}

}  // namespace
}  // namespace tavrin
