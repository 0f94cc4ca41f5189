/*
 * Checks how anpr_home chooses its directory: an unset or empty TAVRIN_ANPR_HOME falls back to a
 * path under HOME, and other values are taken as they are.
 */
#include "core/home_dir.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

using testing::ScopedEnv;

TEST(AnprHome, FollowsTheEnvironmentRule) {
  const ScopedEnv home("HOME", "/home/someone");
  {
    const ScopedEnv unset("TAVRIN_ANPR_HOME", nullptr);
    EXPECT_EQ(anpr_home(), "/home/someone/.tavrin/anpr");
  }
  {
    const ScopedEnv empty("TAVRIN_ANPR_HOME", "");
    EXPECT_EQ(anpr_home(), "/home/someone/.tavrin/anpr");
  }
  {
    const ScopedEnv relative("TAVRIN_ANPR_HOME", "rel/dir");
    EXPECT_EQ(anpr_home(), "rel/dir");
  }
  {
    // Neither is the tilde expanded nor the trailing blank trimmed.
    const ScopedEnv tilde("TAVRIN_ANPR_HOME", "~/x ");
    EXPECT_EQ(anpr_home(), "~/x ");
  }
}

}  // namespace
}  // namespace tavrin
