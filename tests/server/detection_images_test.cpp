// The image files of a stored recognition: crop margins and clamping, thumbnail sizes, the
// files as written (colours kept), and what a failure leaves.
#include "server/pipeline/detection_images.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "pipeline_fixture.hpp"
#include "server/pipeline/process_image.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

// The padding is the larger side divided by ten, rounded down, so 15 gives 1 and 9 gives 0. It is
// added on all four sides and the result cut to the picture. For the last box, 80 wide, it is 8:
// the left edge moves from 120 to 112 and the top from 80 to 72, while right and bottom stop at
// 200 and 100, leaving 88 x 28.
TEST(ProcessImageCrops, MarginIsATenthOfTheLargerSideAndClamped) {
  struct Case {
    // Left, top, right, bottom, unlike cv::Rect, which holds a corner and a size.
    std::array<int, 4> box;
    int padding;
    cv::Rect crop;  // in a 200 x 100 picture
  };
  const std::vector<Case> cases = {
      {{50, 40, 150, 60}, 10, {40, 30, 120, 40}},   // 100 x 20
      {{50, 40, 65, 49}, 1, {49, 39, 17, 11}},      // 15 x 9
      {{50, 40, 59, 45}, 0, {50, 40, 9, 5}},        // 9 x 5
      {{0, 0, 100, 30}, 10, {0, 0, 110, 40}},       // top-left corner
      {{120, 80, 200, 100}, 8, {112, 72, 88, 28}},  // bottom-right corner
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::crop_padding(c.box), c.padding) << c.box[0] << "," << c.box[1];
    EXPECT_EQ(detail::crop_rectangle(c.box, {200, 100}), c.crop) << c.box[0] << "," << c.box[1];
  }
}

TEST(ProcessImageThumbnail, FitsWithinTheBoundKeepingTheAspect) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{1280, 720}, {480, 270}}, {{300, 200}, {300, 200}},  {{480, 480}, {480, 480}},
      {{720, 1280}, {270, 480}}, {{1000, 333}, {480, 160}}, {{333, 1000}, {160, 480}},
      {{5000, 4}, {480, 1}},     {{481, 100}, {480, 100}},
  };
  for (const auto& [size, thumbnail] : cases) {
    EXPECT_EQ(detail::thumbnail_size(size), thumbnail) << size;
  }
}

class ProcessImageImages : public testing::PipelineStage {};

TEST_F(ProcessImageImages, FilesHoldThePictureItsThumbnailAndCropsInTheirColours) {
  // The boxes touch opposite corners, so both crops are clamped. The first, 100 wide, gets a
  // padding of 10 and becomes 110 x 30; the second, 80 wide, gets 8 and becomes 88 x 28.
  load_models({{0, 0, 100, 20}, {1200, 700, 1280, 720}}, {{"AB1", 90}, {"CD2", 80}});
  // OpenCV orders channels blue, green, red.
  const cv::Scalar red(0, 0, 255);

  // PNG is lossless, so any loss of colour comes from the stored JPEG.
  const PipelineResult result = process_image(testing::picture_bytes(1280, 720, red, ".png"));

  const std::string id = std::to_string(*result.detection_id);
  EXPECT_EQ(Json(result.image_paths).dump(), R"({"full":")" + id + R"(_full.jpg","thumbnail":")" +
                                                 id + R"(_thumb.jpg","crops":[")" + id +
                                                 R"(_crop_0.jpg",")" + id + R"(_crop_1.jpg"]})");
  const auto read = [&](const std::string& name) {
    return cv::imread((images_dir() / name).string(), cv::IMREAD_COLOR);
  };
  const cv::Mat full = read(id + "_full.jpg");
  // An ASSERT, because reading a pixel from an empty or smaller picture would be out of bounds.
  ASSERT_EQ(full.size(), cv::Size(1280, 720));
  // at() takes row before column, so this is the centre, away from both boxes.
  const cv::Vec3b pixel = full.at<cv::Vec3b>(360, 640);
  EXPECT_LT(pixel[0], 20);  // red stays red: the channels are not swapped
  EXPECT_GT(pixel[2], 235);
  EXPECT_EQ(read(id + "_thumb.jpg").size(), cv::Size(480, 270));
  EXPECT_EQ(read(id + "_crop_0.jpg").size(), cv::Size(110, 30));  // clamped at the corner
  EXPECT_EQ(read(id + "_crop_1.jpg").size(), cv::Size(88, 28));
}

TEST_F(ProcessImageImages, WithoutEncodingsAheadThePicturesAreEncodedWhenWritten) {
  const cv::Mat picture(200, 600, CV_8UC3, cv::Scalar(0, 0, 255));

  // The box is 50 wide, so 5 is added on each side: 60 x 30, with no clamping.
  const SavedImages saved = save_detection_images(picture, {{10, 10, 60, 30}}, 7);

  EXPECT_EQ(Json(saved).dump(),
            R"({"full":"7_full.jpg","thumbnail":"7_thumb.jpg","crops":["7_crop_0.jpg"]})");
  EXPECT_EQ(cv::imread((images_dir() / "7_full.jpg").string()).size(), cv::Size(600, 200));
  EXPECT_EQ(cv::imread((images_dir() / "7_thumb.jpg").string()).size(), cv::Size(480, 160));
  EXPECT_EQ(cv::imread((images_dir() / "7_crop_0.jpg").string()).size(), cv::Size(60, 30));
  // With an id of 0 or none there is no detection to name files after, so the result is empty.
  EXPECT_TRUE(save_detection_images(picture, {}, 0).empty());
  EXPECT_TRUE(save_detection_images(picture, {}, std::nullopt).empty());
}

TEST_F(ProcessImageImages, AFailingCropKeepsTheNamesWrittenBefore) {
  load_models({{1, 1, 20, 10}, {30, 1, 50, 10}}, {{"AB1", 90}, {"CD2", 80}});
  // The first row of the fresh store gets id 1; its second crop cannot be written.
  std::filesystem::create_directories(images_dir() / "1_crop_1.jpg");
  // The counter belongs to the whole process, so only its growth is compared.
  const auto count = state().request_count.load();

  const PipelineResult result = process_image(testing::picture_bytes(64, 48), "cam");

  ASSERT_EQ(result.detection_id, 1);
  // The names of the crops are given up together: crop 0 came before the failure, yet no "crops"
  // key remains, while the two names before it stay.
  EXPECT_EQ(Json(result.image_paths), Json({{"full", "1_full.jpg"}, {"thumbnail", "1_thumb.jpg"}}));
  const auto row = db_->get_detection(1);
  EXPECT_EQ(row->image_path, "1_full.jpg");
  EXPECT_EQ(row->thumbnail_path, "1_thumb.jpg");
  EXPECT_EQ(state().request_count.load(), count + 1);
  const auto lines = log_.lines();
  // The lines are read by index next, so a wrong count must stop the test here.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].starts_with("warning: Image save error: ")) << lines[0];
  EXPECT_THAT(lines[0], ::testing::HasSubstr("1_crop_1.jpg"));
  EXPECT_TRUE(lines[1].starts_with("success: cam - Detected: AB1, CD2 (")) << lines[1];
}

TEST_F(ProcessImageImages, AnImagesFolderThatCannotBeMadeCostsTheImagesOnly) {
  // A plain file under the folder's name makes creating the folder fail.
  testing::write_file(results_dir() / "images", "a file where the folder belongs");
  load_models({{1, 1, 20, 10}}, {{"AB1", 90}});

  const PipelineResult result = process_image(testing::picture_bytes(64, 48));

  // The recognition itself is still stored; only its image paths are missing, in the result and in
  // the row.
  ASSERT_TRUE(result.detection_id.has_value());
  EXPECT_TRUE(result.image_paths.empty());
  const auto row = db_->get_detection(*result.detection_id);
  EXPECT_EQ(row->image_path, std::nullopt);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].starts_with("warning: Image save error: ")) << lines[0];
}

}  // namespace
}  // namespace tavrin::server
