// Test fixture: a fresh TAVRIN_ANPR_HOME in a temporary directory, with every variable that
// the configuration reads cleared, removed again after the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace tavrin::testing {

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
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-config-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    for (const char* name : kConfigVariables) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    home_env_ = std::make_unique<ScopedEnv>("TAVRIN_ANPR_HOME", home_.c_str());
  }
  void TearDown() override {
    home_env_.reset();
    cleared_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  [[nodiscard]] std::filesystem::path config_dir() const { return home_ / "server"; }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  std::filesystem::path home_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::unique_ptr<ScopedEnv> home_env_;
};

}  // namespace tavrin::testing
