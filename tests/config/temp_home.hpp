// Test fixture: a fresh TAVRIN_ANPR_HOME in a temporary directory, with every variable that
// the configuration reads cleared, removed again after the test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// SetUp clears each name listed here, so a variable left out would let the settings of the
// developer's shell reach the tests. TAVRIN_ANPR_HOME is not in the list because SetUp gives it a
// value instead.
inline constexpr std::array<const char*, 14> kConfigVariables = {
    "ANPR_HOST",        "ANPR_PORT",
    "ANPR_THREADS",     "ANPR_DETECTOR_VERSION",
    "ANPR_DETECTOR",    "ANPR_OCR_VERSION",
    "ANPR_OCR",         "ANPR_REGION",
    "ANPR_BACKEND",     "ANPR_CONFIDENCE",
    "ANPR_MMC_ENABLED", "ANPR_MMC_BACKEND",
    "ANPR_MMC_SECRET",  "TAVRIN_ANPR_API_TOKEN"};

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<TempDir>("tavrin-config");
    root_ = temp_->path();
    // Only the path is formed; nothing here creates the directory, so a test that needs files
    // under it has to write them.
    home_ = root_ / "home";
    for (const char* name : kConfigVariables) {
      // The guards live in a member, not in the loop body, so the variables stay cleared until
      // TearDown.
      cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    home_env_ = std::make_unique<ScopedEnv>("TAVRIN_ANPR_HOME", home_.c_str());
  }
  void TearDown() override {
    // Releases in the reverse order of SetUp: the guard on TAVRIN_ANPR_HOME goes before the
    // directory its value points into.
    home_env_.reset();
    cleared_.clear();
    temp_.reset();
  }

  [[nodiscard]] std::filesystem::path config_dir() const { return home_ / "server"; }

  static void write(const std::filesystem::path& path, const std::string& text) {
    write_file(path, text);
  }
  static std::string read(const std::filesystem::path& path) { return read_file(path); }

  std::filesystem::path root_;
  std::filesystem::path home_;

 private:
  std::unique_ptr<TempDir> temp_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::unique_ptr<ScopedEnv> home_env_;
};

}  // namespace tavrin::testing
