/*
 * Drives an EngineRunner against a fake TensorRT platform, whose settings choose the API version,
 * the output rows and the failures to simulate. Each test sets up the platform before the runner
 * built on it, then judges the outcome by the returned tensor, the error thrown and the platform's
 * log of calls and live allocations. Settings can also be changed on a live platform, which lets a
 * test make one run fail between two good ones.
 */
#include "recognition/tensorrt/tensorrt_engine_runner.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "fake_tensorrt.hpp"
#include "recognition/detector_processing.hpp"

namespace tavrin::tensorrt {
namespace {

using testing::FakePlatform;
using testing::FakeTensorRtSettings;
using testing::kFakeEngineMagic;

// Fills the 50 rows of 5 values that the tests expect back as shape {1, 50, 5}. Just the first two
// rows are non-zero, ending in 0.9 and 0.95, so decoding has two plates to find and an order to
// get right.
std::vector<float> engine_rows() {
  std::vector<float> rows(250, 0.0F);
  const std::vector<float> first = {0.5F, 0.5F, 0.1F, 0.2F, 0.9F, 0.9F, 0.9F, 0.4F, 0.4F, 0.95F};
  std::copy(first.begin(), first.end(), rows.begin());
  return rows;
}

FloatTensor input_tensor(int size, float value = 0.5F) {
  return {{1, 3, size, size}, std::vector<float>(3U * size * size, value)};
}

FakeTensorRtSettings settings_for(int api_version) {
  FakeTensorRtSettings settings;
  settings.api_version = api_version;
  settings.rows = engine_rows();
  return settings;
}

TEST(TensorRtEngineRunner, RunsWithTheNewestExecutionCallTheTensorRtOffers) {
  struct Case {
    int api_version;
    const char* expected_call;
    bool binds_by_name;
  };
  // Only version 3 is expected to bind the input by tensor name; the two older calls must leave no
  // such entry in the log.
  for (const Case& c : {Case{3, "execute_async_v3", true}, Case{2, "execute_async_v2", false},
                        Case{1, "execute_async", false}}) {
    SCOPED_TRACE(c.expected_call);
    FakePlatform platform(settings_for(c.api_version));
    EngineRunner runner(platform, kFakeEngineMagic + "weights", 320, 320);
    const FloatTensor output = runner.run(input_tensor(320, 0.25F));
    EXPECT_EQ(output.shape, (std::vector<std::int64_t>{1, 50, 5}));
    EXPECT_EQ(output.values, engine_rows());
    EXPECT_TRUE(platform.log().saw(c.expected_call));
    EXPECT_EQ(platform.log().saw("set_tensor_address images"), c.binds_by_name);
    EXPECT_TRUE(platform.log().saw("runtime WARNING"));
    // 0.25 is exact in binary, so the sum must be exactly 76800 (0.25 * 307200); a partial copy
    // would give less.
    EXPECT_DOUBLE_EQ(platform.log().last_input_sum, 0.25 * 3 * 320 * 320);  // all of it copied
    // The rows decode like any other back-end's output.
    const auto plates = tavrin_anpr_d_v17::detail::decode_detections(output, 100, 200, 0.25F, 0.5F);
    // The 48 zero rows are dropped, and the second row comes first because 0.95 beats 0.9.
    ASSERT_EQ(plates.size(), 2U);
    EXPECT_EQ(plates[0].score, 0.95F);
  }
}

TEST(TensorRtEngineRunner, NoCompatibleExecutionCallIsAnError) {
  // With version 0 the runner is still constructed; the error appears only at the first run.
  FakePlatform platform(settings_for(0));
  EngineRunner runner(platform, kFakeEngineMagic, 320, 320);
  try {
    (void)runner.run(input_tensor(320));
    FAIL() << "expected an error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Failed to execute TensorRT inference - no compatible API found");
  }
}

TEST(TensorRtEngineRunner, ARefusedInferenceIsAnErrorNotThePreviousOutput) {
  FakePlatform platform(settings_for(3));
  EngineRunner runner(platform, kFakeEngineMagic, 320, 320);
  // This good run comes first so that the refused one has an earlier output it could wrongly
  // return.
  ASSERT_EQ(runner.run(input_tensor(320)).values, engine_rows());
  platform.settings().refuse_inference = true;
  EXPECT_THROW((void)runner.run(input_tensor(320)), RuntimeError);
  platform.settings().refuse_inference = false;
  EXPECT_EQ(runner.run(input_tensor(320)).values, engine_rows());  // still usable
}

TEST(TensorRtEngineRunner, RefusesInputsThatDoNotFitTheDeviceBuffer) {
  FakePlatform platform(settings_for(3));
  EngineRunner runner(platform, kFakeEngineMagic, 320, 320);
  const std::vector<FloatTensor> wrong = {
      {{1, 4, 320, 320}, std::vector<float>(4U * 320 * 320)},  // a four-channel picture
      input_tensor(640),
      {{1, 3, 320, 320}, std::vector<float>(10)},  // shape and values disagree
      input_tensor(160),
  };
  // The last tensor is too small rather than too large: 76800 values where 307200 are needed. It
  // must be refused too, since it would fill only part of the input.
  for (const auto& tensor : wrong) {
    EXPECT_THROW((void)runner.run(tensor), ValueError) << tensor.shape_text();
  }
  EXPECT_FALSE(platform.log().out_of_bounds);
  EXPECT_FALSE(platform.log().saw("execute_async_v3"));
}

TEST(TensorRtEngineRunner, BytesThatAreNoEngineAndFailedAllocationsFailTheSetUp) {
  FakePlatform platform(settings_for(3));
  try {
    EngineRunner runner(platform, "an ONNX model, not an engine", 320, 320);
    FAIL() << "expected an error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Failed to deserialize TensorRT engine");
  }
  auto settings = settings_for(3);
  settings.fail_output_allocation = true;
  FakePlatform no_memory(settings);
  // No runner exists after the throw, so nothing later could free what the constructor had already
  // allocated.
  EXPECT_ANY_THROW(EngineRunner(no_memory, kFakeEngineMagic, 320, 320));
  EXPECT_TRUE(no_memory.log().live_allocations.empty());  // the input buffer was freed again
}

TEST(TensorRtEngineRunner, ReleasesDeviceMemoryAfterWaitingForTheStream) {
  FakePlatform platform(settings_for(3));
  {
    EngineRunner runner(platform, kFakeEngineMagic, 320, 320);
    EXPECT_EQ(platform.log().live_allocations.size(), 2U);
    // Drops the set-up calls, so the first entry checked below belongs to the destructor.
    platform.log().calls.clear();
  }
  EXPECT_TRUE(platform.log().live_allocations.empty());
  ASSERT_FALSE(platform.log().calls.empty());
  // Waiting comes first because work still queued on the stream could be using the buffers about
  // to be freed.
  EXPECT_EQ(platform.log().calls.front(), "synchronize");
  EXPECT_EQ(platform.log().calls.back(), "destroy_stream");
}

TEST(TensorRtEngineRunner, SerialisesConcurrentCallsOnOneObject) {
  auto settings = settings_for(3);
  // A run that lasts 2 ms gives the threads time to overlap if the runner does not hold them
  // apart.
  settings.run_time = std::chrono::milliseconds(2);
  FakePlatform platform(settings);
  EngineRunner runner(platform, kFakeEngineMagic, 160, 160);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (runner.run(input_tensor(160, static_cast<float>(t))).values == engine_rows()) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 6 threads with 5 runs each make 30.
  EXPECT_EQ(good, 30);
  EXPECT_EQ(platform.log().most_concurrent_runs, 1);
}

}  // namespace
}  // namespace tavrin::tensorrt
