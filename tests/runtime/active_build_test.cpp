// The loader opens the build that gpu-setup made active, and the shipped copy when there is
// none or the active link leads nowhere. Each test runs in its own process (one load each).
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/onnx_runtime.hpp"
#include "runtime/runtime_builds.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::onnxruntime {
namespace {

class ActiveBuild : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TAVRIN_ANPR_HOME", home_.path().c_str(), 1); }
  void TearDown() override { unsetenv("TAVRIN_ANPR_HOME"); }

  // A build folder named `name`, holding a copy of the shipped core, made the active one.
  std::filesystem::path activate(const std::string& name, bool with_core = true) {
    const auto folder = builds_dir() / name;
    std::filesystem::create_directories(folder);
    if (with_core) std::filesystem::copy_file(shipped_library_path(), folder / kCoreLibraryName);
    std::filesystem::create_directory_symlink(name, active_build_link());
    return folder;
  }

  testing::TempDir home_{"tavrin-runtime-home"};
};

TEST_F(ActiveBuild, TheActiveBuildIsLoaded) {
  activate("onnxruntime-gpu");
  EXPECT_EQ(library_path(), active_build_link() / kCoreLibraryName);
  EXPECT_EQ(runtime_version(), "1.29.0");
}

TEST_F(ActiveBuild, AnActiveLinkWithoutCoreFallsBackToTheShippedCopy) {
  activate("onnxruntime-gpu", /*with_core=*/false);
  EXPECT_EQ(library_path(), shipped_library_path());
  EXPECT_EQ(runtime_version(), "1.29.0");
}

}  // namespace
}  // namespace tavrin::onnxruntime
