// The process-wide thread pool choice: it must come before the environment, and sessions
// made afterwards run on it. Its own program, since the environment exists once per process.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::onnxruntime {
namespace {

TEST(GlobalThreadPools, ChosenBeforeTheEnvironmentAndFixedAfterIt) {
  EXPECT_THROW(use_global_thread_pools(0), ValueError);
  EXPECT_FALSE(global_thread_pool_size());
  use_global_thread_pools(2);
  EXPECT_EQ(global_thread_pool_size(), 2);

  // channel_probe: the mean of each channel, then the last mean again and 1.
  const std::string model = testing::read_file(std::filesystem::path(TAVRIN_FIXTURE_DIR) /
                                               "detector" / "channel_probe.onnx");
  const SingleOutputSession session(model.data(), model.size(), {"CPUExecutionProvider"});
  const std::vector<float> input = {1, 1, 2, 2, 3, 3};
  const std::array<std::int64_t, 4> shape = {1, 3, 1, 2};
  const Ort::Value output = session.run(input, shape);
  const float* row = output.GetTensorData<float>();
  EXPECT_EQ(std::vector<float>(row, row + 5), (std::vector<float>{1, 2, 3, 3, 1}));

  EXPECT_NO_THROW(use_global_thread_pools(2));
  EXPECT_THROW(use_global_thread_pools(3), RuntimeError);
  EXPECT_EQ(global_thread_pool_size(), 2);
}

}  // namespace
}  // namespace tavrin::onnxruntime
