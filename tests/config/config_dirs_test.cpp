/*
 * Checks how the configuration paths follow from TAVRIN_ANPR_HOME: unset or empty, they fall back
 * to .tavrin/anpr under HOME; the other values are used literally. A table of HomeCase values
 * drives one parameterised test, which also fixes HOME so that the result does not depend on who
 * runs it. A separate test shows that asking for the paths creates nothing on disk.
 */
#include "config/config_dirs.hpp"

#include <gtest/gtest.h>

#include "config/api_token.hpp"
#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

using testing::ScopedEnv;

struct HomeCase {
  const char* name;
  const char* anpr_home;  // nullptr: unset
  const char* expected_home;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const HomeCase& c, std::ostream* out) { *out << c.name; }

class ConfigDirsTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(ConfigDirsTest, FollowTheHomeDirectoryRule) {
  const HomeCase& c = GetParam();
  const ScopedEnv user_home("HOME", "/home/someone");
  const ScopedEnv anpr_home("TAVRIN_ANPR_HOME", c.anpr_home);

  EXPECT_EQ(get_anpr_home(), std::filesystem::path(c.expected_home));
  EXPECT_EQ(get_config_dir(), std::filesystem::path(c.expected_home) / "server");
  EXPECT_EQ(get_api_token_path(), std::filesystem::path(c.expected_home) / "server" / "api_token");
}

// The lambda turns each name into part of a test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HomeDirectory, ConfigDirsTest,
                         ::testing::Values(HomeCase{"Unset", nullptr, "/home/someone/.tavrin/anpr"},
                                           HomeCase{"Empty", "", "/home/someone/.tavrin/anpr"},
                                           HomeCase{"Relative", "rel/home", "rel/home"},
                                           HomeCase{"TildeIsLiteral", "~/x", "~/x"},
                                           HomeCase{"TrailingBlankKept", "/srv/anpr ",
                                                    "/srv/anpr "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigDirs, PathFunctionsCreateNothing) {
  const auto missing = std::filesystem::temp_directory_path() / "tavrin-config-never-created";
  // A directory left by an earlier run would make the final check fail.
  std::filesystem::remove_all(missing);
  const ScopedEnv anpr_home("TAVRIN_ANPR_HOME", missing.c_str());

  (void)get_anpr_home();
  (void)get_config_dir();
  (void)get_api_token_path();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tavrin
