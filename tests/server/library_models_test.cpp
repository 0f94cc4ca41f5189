// Model loading with the library's own detector and reader on the small fixture models:
// real ONNX Runtime sessions on the server's one shared thread pool, and readers per region
// over the one loaded reader model. (The fixture reader's scores are fixed: its answer
// depends only on the region's character mask.)
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "recognition/shipped_pipeline_models.hpp"
#include "runtime/onnx_runtime.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"

namespace tavrin::server {
namespace {

class ModelManagementWithLibrary : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_server_state(); }
  void TearDown() override { testing::reset_server_state(); }

  testing::ShippedPipelineModels models_{
      testing::read_file(std::string(TAVRIN_FIXTURE_DIR) + "/detector/fixed_rows.onnx"),
      testing::read_fixture("reader_fixed.onnx"), testing::read_fixture("reader_config.json")};
};

// The texts and confidences of every plate read in a green 200 x 100 scene.
std::vector<std::string> reads(const PipelineReader& reader) {
  const cv::Mat scene(100, 200, CV_8UC3, cv::Scalar(0, 120, 0));
  const auto result =
      recognition_providers().get().pipeline(*state().detector.load(), reader, scene, nullptr);
  std::vector<std::string> texts;
  for (const auto& plate : result.results) {
    texts.push_back(plate.ocr + "/" + plate.ocr_conf.dump());
  }
  return texts;
}

TEST_F(ModelManagementWithLibrary, LoadsOnTheSharedPoolAndReadsEachRegion) {
  auto models = testing::v17_models("univ");
  models["detector_model"] = "320p_fp32";
  ASSERT_TRUE(init_models(ServerConfig{{"models", models}, {"mmc", {{"enabled", false}}}}));
  EXPECT_EQ(onnxruntime::global_thread_pool_size(),
            static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));

  const std::vector<std::string> univ = reads(*get_ocr_for_region(""));
  ASSERT_FALSE(univ.empty());
  EXPECT_EQ(univ.front(), "AB12/25");
  EXPECT_EQ(reads(*get_ocr_for_region("DE")).front(), "AB12/70");
  // The Korean table reads the fixture's plate as empty text, which counts as unread.
  EXPECT_EQ(reads(*get_ocr_for_region("Korea")).front(), "/0");

  // Requests for two regions at once are each read with their own.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const bool german = (t + i) % 2 == 0;
        const auto texts = reads(*get_ocr_for_region(german ? "DE" : "Korea"));
        if (texts.front() != (german ? "AB12/70" : "/0")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(state().ocr.load()->current_region(), "univ");
}

}  // namespace
}  // namespace tavrin::server
