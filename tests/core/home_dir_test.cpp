#include "core/home_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrin {
namespace {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    const ScopedEnv tilde("TAVRIN_ANPR_HOME", "~/x ");
    EXPECT_EQ(anpr_home(), "~/x ");
  }
}

}  // namespace
}  // namespace tavrin
