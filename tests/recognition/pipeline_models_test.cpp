// The one-call pipeline on the library's own detector and reader, loaded from the small
// fixture models: the fixture detector always finds the same boxes, and the fixture reader
// names the brightest colour channel of what it reads ("R", "G" or "BL") and its batch size.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/detector_factory.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_v17.hpp"
#include "shipped_pipeline_models.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;

class PipelineWithModels : public ::testing::Test {
 protected:
  testing::ShippedPipelineModels models_{
      testing::read_file(std::string(TAVRIN_FIXTURE_DIR) + "/detector/fixed_rows.onnx"),
      testing::read_fixture("reader_echo.onnx"), testing::read_fixture("reader_config.json")};
  std::unique_ptr<tv_anpr_detector_v17_base> detector_ = tv_anpr_detector_v17("320p_fp32", "cpu");
  std::unique_ptr<tv_anpr_ocr_v17_base> reader_ = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  DetectorAdapter<tv_anpr_detector_v17_base> pipeline_detector_{*detector_};
  ReaderAdapter<tv_anpr_ocr_v17_base> pipeline_reader_{*reader_, "tv_anpr_ocr_v17_base"};
};

// 200 x 100, green, with a red plate where the fixture detector's best-scored central box is.
cv::Mat scene() {
  cv::Mat bgr(100, 200, CV_8UC3, cv::Scalar(0, 120, 0));
  bgr(cv::Rect(90, 40, 20, 20)).setTo(cv::Scalar(0, 0, 250));
  return bgr;
}

TEST_F(PipelineWithModels, ReadsEachDetectedPlateInTheRightChannelOrder) {
  const auto result = tavrin_anpr_from_cv2(pipeline_detector_, pipeline_reader_, scene());
  const auto plates = detector_->detector(scene());
  ASSERT_EQ(result.results.size(), plates.size());
  for (std::size_t i = 0; i < plates.size(); ++i) {
    const auto& plate = result.results[i];
    EXPECT_EQ(plate.ltrb_conf, static_cast<int>(static_cast<double>(plates[i].score) * 100));
    EXPECT_EQ(plate.ltrb[0], static_cast<int>(plates[i].bbox[0]));
    const bool red_plate = plate.ltrb == std::array<int, 4>{90, 40, 110, 60};
    EXPECT_EQ(plate.ocr, red_plate ? "R1" : "G1") << i;
    EXPECT_TRUE(plate.ocr_conf.is_number_integer());
  }
}

TEST_F(PipelineWithModels, ArrayPictureAndFileEntriesAgree) {
  const cv::Mat bgr = scene();
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const testing::TempDir dir;
  const auto path = dir.path() / "scene.png";
  ASSERT_TRUE(cv::imwrite(path.string(), bgr));
  auto strip = [](const ANPRResult& result) {
    ordered_json json = result;
    json.erase("ltrb_proc_sec");
    json.erase("ocr_proc_sec");
    return json;
  };
  const auto from_array = strip(tavrin_anpr_from_cv2(pipeline_detector_, pipeline_reader_, bgr));
  EXPECT_EQ(strip(tavrin_anpr_from_pil(pipeline_detector_, pipeline_reader_, rgb)), from_array);
  EXPECT_EQ(strip(tavrin_anpr_from_image_file(pipeline_detector_, pipeline_reader_, path)),
            from_array);
}

TEST_F(PipelineWithModels, ReaderOnlyReadsTheWholePicture) {
  const auto result = tavrin_anpr_from_cv2(pipeline_reader_, scene());
  ASSERT_EQ(result.results.size(), 1U);
  EXPECT_EQ(result.results[0].ocr, "G1");
  EXPECT_EQ(result.results[0].ltrb, (std::array<int, 4>{0, 0, 200, 100}));
}

// A reader sure that a box holds nothing (as on a box that is no plate): the reader's own
// answer keeps its confidence, the pipeline's plate has none, so no threshold keeps it.
TEST(PipelineWithBlankReader, AnEmptyReadingCarriesNoTextConfidence) {
  const testing::ShippedPipelineModels models(
      testing::read_file(std::string(TAVRIN_FIXTURE_DIR) + "/detector/channel_probe.onnx"),
      testing::read_fixture("reader_blank.onnx"), testing::read_fixture("reader_config.json"));
  const auto detector = tv_anpr_detector_v17("320p_fp32", "cpu");
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  const DetectorAdapter<tv_anpr_detector_v17_base> pipeline_detector(*detector);
  const ReaderAdapter<tv_anpr_ocr_v17_base> pipeline_reader(*reader, "tv_anpr_ocr_v17_base");
  // Grey: the probe detector finds one box, in the middle, half the picture wide and high.
  const cv::Mat grey(100, 200, CV_8UC3, cv::Scalar(128, 128, 128));

  const auto own = reader->predict(grey);
  EXPECT_EQ(own.text, "");
  EXPECT_EQ(own.confidence, 99);

  const auto result = tavrin_anpr_from_cv2(pipeline_detector, pipeline_reader, grey);
  ASSERT_EQ(result.results.size(), 1U);
  EXPECT_EQ(ordered_json(result.results[0]).dump(),
            R"({"ocr":"","ocr_conf":0,"ltrb":[50,25,150,75],"ltrb_conf":100})");
  const auto reader_only = tavrin_anpr_from_cv2(pipeline_reader, grey);
  ASSERT_EQ(reader_only.results.size(), 1U);
  EXPECT_EQ(reader_only.results[0].ocr_conf, 0);
}

}  // namespace
}  // namespace tavrin
