// process_image with the shipped models on the sample scene: the real detector and reader
// on the server's shared thread pool, a real store and results folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "pipeline_fixture.hpp"
#include "server/pipeline/process_image.hpp"
#include "server/state/model_management.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

class ProcessImageShippedModels : public testing::PipelineStage {
 protected:
  testing::TempDir models_home_{"tavrin-pipeline-models"};
  testing::ScopedEnv home_env_{"TAVRIN_ANPR_HOME", models_home_.path().c_str()};
  testing::ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network
};

TEST_F(ProcessImageShippedModels, ReadsTheSampleSceneAndKeepsItsPlate) {
  ASSERT_TRUE(init_models(
      ServerConfig{{"models", testing::v17_models("univ")}, {"mmc", {{"enabled", false}}}}));
  const std::string scene =
      testing::read_file(std::filesystem::path(TAVRIN_SOURCE_DIR) / "samples" / "scene-01.jpg");

  const PipelineResult result = process_image(scene, "10.1.2.3", "eup");

  ASSERT_EQ(result.results.size(), 1U);
  EXPECT_EQ(result.results[0].ocr, "RH983QD");
  const auto row = db_->get_detection(*result.detection_id);
  EXPECT_EQ(row->plates, Json({"RH983QD"}));
  const auto& crops = *result.image_paths.crops;
  ASSERT_EQ(crops.size(), 1U);
  const cv::Mat crop = cv::imread((images_dir() / crops[0]).string());
  const auto& box = result.results[0].ltrb;
  const int pad = (box[2] - box[0]) / 10;  // the plate is wider than tall
  EXPECT_EQ(crop.cols, std::min(1280, box[2] + pad) - std::max(0, box[0] - pad));
}

}  // namespace
}  // namespace tavrin::server
