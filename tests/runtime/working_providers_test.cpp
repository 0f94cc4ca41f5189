// Which providers count as working: plug-in providers only with their plug-in present and a
// session that opens; the trial leaves the process free to choose its thread pools.
#include "runtime/working_providers.hpp"

#include <gtest/gtest.h>

#include "runtime/onnx_runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::onnxruntime {
namespace {

using Providers = std::vector<std::string>;

std::filesystem::path folder_with_stub_cuda_plugin(const testing::TempDir& dir) {
  std::filesystem::copy_file(STUB_CUDA_PLUGIN, dir.path() / "libonnxruntime_providers_cuda.so");
  return dir.path();
}

TEST(WorkingProviders, PluginProvidersCountOnlyWhenTheirSessionOpens) {
  ensure_loaded();
  const testing::TempDir empty("tavrin-no-plugins");
  const testing::TempDir with_stub("tavrin-stub-plugin");
  const auto stub_dir = folder_with_stub_cuda_plugin(with_stub);
  struct Case {
    Providers offered;
    std::filesystem::path plugin_dir;
    Providers expected;
  };
  const std::vector<Case> cases = {
      {{"CPUExecutionProvider"}, empty.path(), {"CPUExecutionProvider"}},
      // Listed but without its plug-in file: never tried, never counted.
      {{"CUDAExecutionProvider", "CPUExecutionProvider"}, empty.path(), {"CPUExecutionProvider"}},
      // A plug-in that the runtime refuses (no GPU, no CUDA libraries) is not counted.
      {{"CPUExecutionProvider"}, stub_dir, {"CPUExecutionProvider"}},
      // Providers that need no plug-in keep the runtime's order, the CPU provider last.
      {{"CPUExecutionProvider", "XnnpackExecutionProvider"},
       empty.path(),
       {"XnnpackExecutionProvider", "CPUExecutionProvider"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(working_providers(c.offered, c.plugin_dir), c.expected) << c.plugin_dir;
  }
}

TEST(WorkingProviders, TrialSessionsLeaveTheThreadPoolsToChoose) {
  ensure_loaded();
  const testing::TempDir with_stub("tavrin-stub-plugin");
  (void)working_providers({"CPUExecutionProvider"}, folder_with_stub_cuda_plugin(with_stub));
  EXPECT_NO_THROW(use_global_thread_pools(2));
  EXPECT_NO_THROW((void)environment());
  EXPECT_EQ(global_thread_pool_size(), 2);
}

}  // namespace
}  // namespace tavrin::onnxruntime
