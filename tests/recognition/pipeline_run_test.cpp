/*
 * Runs run_pipeline with fake detectors, readers and back-ends to pin how boxes become cut-outs,
 * readings and result entries. A box is truncated to integers, cut at the picture edges, dropped
 * if nothing is left and otherwise read, either one by one or in a single batch depending on the
 * reader's class name. Null pointers select the detector-only, reader-only and empty modes. The
 * fakes record their calls, so the tests can also check what was not called. Pixels of the test
 * picture encode their own column and row, which shows where a cut-out came from.
 */
#include "recognition/pipeline_run.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "pipeline_fakes.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;
using tavrin_anpr_sdk::detail::run_pipeline;
using testing::coordinate_picture;
using testing::DescribingReader;
using testing::FixedDetector;
using testing::ScriptedBackend;

// Answers with one entry per query, so the answer matches the queries in length. Tests read the
// calls counter of the returned object to see whether the back-end was reached.
ScriptedBackend counting_backend() {
  return ScriptedBackend([](const cv::Mat&, const std::vector<MMCPlateQuery>& queries) {
    MMCEnrichResult answer = {{"results", ordered_json::array()}};
    for (std::size_t i = 0; i < queries.size(); ++i)
      answer["results"].push_back({{"mmc_make", "M"}});
    return answer;
  });
}

// Covers the four combinations of detector and reader, with no back-end. The first box truncates
// to 10, 20, 110, 60, so its cut-out is 100x40 and starts at pixel (10, 20, 7).
TEST(RunPipeline, ModesFollowTheGivenObjects) {
  const cv::Mat img = coordinate_picture(200, 100);
  const FixedDetector detector({{{10.9, 20.2, 110.7, 60.99}, 0.57}, {{0, 0, 50, 30}, 1.0}});
  const DescribingReader reader;

  const auto both = run_pipeline(&detector, &reader, img, nullptr);
  EXPECT_EQ(ordered_json(both)["results"], ordered_json::parse(R"([
      {"ocr": "100x40:10,20,7", "ocr_conf": 90, "ltrb": [10, 20, 110, 60], "ltrb_conf": 56},
      {"ocr": "50x30:0,0,7", "ocr_conf": 90, "ltrb": [0, 0, 50, 30], "ltrb_conf": 100}])"));

  const auto detector_only = run_pipeline(&detector, nullptr, img, nullptr);
  const ordered_json detector_json = detector_only;
  // Comparing the dumped text also fixes the key order and the number type: the confidence without
  // a reader is 0.0, while a parsed comparison would treat 0 and 0.0 as equal.
  EXPECT_EQ(detector_json["results"][0].dump(),
            R"({"ocr":"","ocr_conf":0.0,"ltrb":[10,20,110,60],"ltrb_conf":56})");
  EXPECT_EQ(detector_only.ocr_proc_sec, 0.0);

  // Without a detector the whole picture serves as one box with full confidence, and no detection
  // time is reported.
  const auto reader_only = run_pipeline(nullptr, &reader, img, nullptr);
  EXPECT_EQ(ordered_json(reader_only)["results"], ordered_json::parse(R"([
      {"ocr": "200x100:0,0,7", "ocr_conf": 90, "ltrb": [0, 0, 200, 100], "ltrb_conf": 100}])"));
  EXPECT_EQ(reader_only.ltrb_proc_sec, 0.0);

  const auto neither = run_pipeline(nullptr, nullptr, img, nullptr);
  EXPECT_EQ(ordered_json(neither).dump(),
            R"({"results":[],"ltrb_proc_sec":0.0,"ocr_proc_sec":0.0})");
}

// The second box reaches past three edges. Its cut-out covers columns 0..199 and rows 90..99, but
// the reported ltrb keeps the uncut values; -5.5 gives -5, as truncation goes towards zero.
TEST(RunPipeline, CutOutIsTheTruncatedBoxCutAtThePictureEdges) {
  const cv::Mat img = coordinate_picture(200, 100);
  const cv::Mat before = img.clone();
  const FixedDetector detector({{{10.9, 20.2, 110.7, 60.99}, 0.5}, {{-5.5, 90, 260, 130}, 0.5}});
  const DescribingReader reader;
  const auto result = run_pipeline(&detector, &reader, img, nullptr);

  ASSERT_EQ(reader.single_calls.size(), 2U);
  const cv::Mat& first = reader.single_calls[0];  // rows 20..59, columns 10..109
  EXPECT_EQ(first.size(), cv::Size(100, 40));
  // The last pixel of the cut-out proves that right and bottom are exclusive: column 10 + 99 =
  // 109, row 20 + 39 = 59.
  EXPECT_EQ(first.at<cv::Vec3b>(39, 99), cv::Vec3b(109, 59, 7));
  EXPECT_EQ(reader.single_calls[1].size(), cv::Size(200, 10));  // cut at the edges
  EXPECT_EQ(result.results[1].ltrb, (std::array<int, 4>{-5, 90, 260, 130}));
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0) << "the picture must not change";
}

// The product is cut, not rounded: 0.57 * 100 is 56.99999999999999 in double arithmetic and gives
// 56. Likewise 0.58 gives 57 and 0.29 gives 28, so rounding to the nearest would change these
// results.
TEST(RunPipeline, ScoresBecomeTruncatedPercentages) {
  const cv::Mat img = coordinate_picture(64, 64);
  const FixedDetector detector({{{0, 0, 8, 8}, 0.57},
                                {{0, 0, 8, 8}, 0.58},
                                {{0, 0, 8, 8}, 0.29},
                                {{0, 0, 8, 8}, static_cast<double>(0.57F)},
                                {{0, 0, 8, 8}, 1.0}});
  const auto result = run_pipeline(&detector, nullptr, img, nullptr);
  std::vector<int> confs;
  for (const auto& plate : result.results) confs.push_back(plate.ltrb_conf);
  EXPECT_EQ(confs, (std::vector<int>{56, 57, 28, 56, 100}));
}

TEST(RunPipeline, NothingToReadCallsNeitherReaderNorBackend) {
  const cv::Mat img = coordinate_picture(64, 64);
  const FixedDetector no_plates({});
  // These boxes have an area until they are truncated: 5.2 and 5.9 both become 5, leaving no
  // width, and 9.5 and 9.9 both become 9, leaving no height.
  const FixedDetector empty_boxes({{{5.2, 7.0, 5.9, 40.0}, 0.9}, {{3, 9.5, 30, 9.9}, 0.9}});
  for (const FixedDetector* detector : {&no_plates, &empty_boxes}) {
    const DescribingReader reader;
    // This name selects the batch path, so both ways of reading are tried; even a batch call with
    // an empty list would leave an entry in batch_sizes.
    const DescribingReader batch_reader("PlateReaderV14");
    auto backend = counting_backend();
    for (const DescribingReader* r : {&reader, &batch_reader}) {
      const auto result = run_pipeline(detector, r, img, &backend);
      EXPECT_TRUE(result.results.empty());
      EXPECT_EQ(result.ocr_proc_sec, 0.0);
      EXPECT_TRUE(result.mmc_figures.empty());
      EXPECT_FALSE(result.mmc_error);
    }
    EXPECT_TRUE(reader.single_calls.empty());
    EXPECT_TRUE(batch_reader.batch_sizes.empty());
    EXPECT_EQ(backend.calls, 0);
  }
}

// The reader's class name, not its type, decides between one batch call and single calls. Of the
// three boxes, the middle one has no width after truncation (5 and 5.5 both give 5), so the batch
// holds two pictures.
TEST(RunPipeline, V14ReadersGetOneBatchCall) {
  const cv::Mat img = coordinate_picture(200, 100);
  const FixedDetector detector(
      {{{10, 10, 20, 20}, 0.9}, {{5, 5, 5.5, 9}, 0.9}, {{30, 40, 60, 50}, 0.8}});
  DescribingReader reader("my_OCR_V14_reader");
  const auto result = run_pipeline(&detector, &reader, img, nullptr);
  EXPECT_EQ(reader.batch_sizes, (std::vector<std::size_t>{2}));  // the empty cut-out is left out
  EXPECT_TRUE(reader.single_calls.empty());
  ASSERT_EQ(result.results.size(), 2U);
  // The second entry belongs to the third box: texts and boxes must stay paired after an empty
  // cut-out is dropped.
  EXPECT_EQ(result.results[1].ocr, "30x10:30,40,7");
  EXPECT_EQ(result.results[1].ltrb, (std::array<int, 4>{30, 40, 60, 50}));

  // The batch path also applies without a detector, as a batch of one whole picture.
  const auto whole = run_pipeline(nullptr, &reader, img, nullptr);
  EXPECT_EQ(reader.batch_sizes.back(), 1U);
  EXPECT_EQ(whole.results[0].ocr, "200x100:0,0,7");
  EXPECT_EQ(whole.results[0].ltrb, (std::array<int, 4>{0, 0, 200, 100}));

  reader.batch_answers = 1;  // fewer answers: surplus cut-outs yield no entry
  EXPECT_EQ(run_pipeline(&detector, &reader, img, nullptr).results.size(), 1U);
  reader.batch_answers = 3;  // more answers than cut-outs is an error
  EXPECT_THROW((void)run_pipeline(&detector, &reader, img, nullptr), ValueError);
}

// Grey is repeated in three channels, and a blue-first picture with alpha keeps its first three in
// order. The float picture has three channels but not 8-bit values, and is refused.
TEST(RunPipeline, ReaderOnlyConvertsGreyAndAlphaPicturesToThreeChannels) {
  const DescribingReader reader;
  cv::Mat grey(10, 20, CV_8UC1, cv::Scalar(42));
  cv::Mat bgra(10, 20, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  EXPECT_EQ(run_pipeline(nullptr, &reader, grey, nullptr).results[0].ocr, "20x10:42,42,42");
  EXPECT_EQ(run_pipeline(nullptr, &reader, bgra, nullptr).results[0].ocr, "20x10:1,2,3");
  EXPECT_THROW((void)run_pipeline(nullptr, &reader, cv::Mat(4, 4, CV_32FC3), nullptr), ValueError);
}

// The fakes throw different error types so that the test can tell an error passed on unchanged
// from one wrapped in another type.
TEST(RunPipeline, DetectorAndReaderErrorsPropagate) {
  class FailingDetector final : public PipelineDetector {
    std::vector<PipelineDetection> detector(const cv::Mat&) const override {
      throw RuntimeError("model broke");
    }
  };
  class FailingReader final : public PipelineReader {
    PipelineReading predict(const cv::Mat&) const override { throw TypeError("bad crop"); }
    std::vector<PipelineReading> predict(const std::vector<cv::Mat>&) const override { return {}; }
    std::string class_name() const override { return "FailingReader"; }
  };
  const cv::Mat img = coordinate_picture(64, 64);
  const FixedDetector detector({{{0, 0, 8, 8}, 0.5}});
  // A NaN edge can't be truncated to an integer, so the box must raise an error rather than be
  // dropped as empty.
  const FixedDetector nan_box({{{0, 0, std::nan(""), 8}, 0.5}});
  auto backend = counting_backend();
  const FailingDetector failing;
  EXPECT_THROW((void)run_pipeline(&failing, nullptr, img, &backend), RuntimeError);
  const FailingReader reader;
  EXPECT_THROW((void)run_pipeline(&detector, &reader, img, &backend), TypeError);
  EXPECT_THROW((void)run_pipeline(&nan_box, nullptr, img, &backend), ValueError);
  // The back-end was handed to all three runs, so zero calls shows that each error ended its run
  // before that stage.
  EXPECT_EQ(backend.calls, 0);
}

// The default reader name leads to single calls, and the fake's delay applies only to those. Three
// boxes at 20 ms or more each add up to at least 0.06 s; the upper limit is wide to allow for a
// slow machine.
TEST(RunPipeline, TimingsAreSummedThenRoundedToTwoDecimals) {
  const cv::Mat img = coordinate_picture(64, 64);
  const FixedDetector detector({{{0, 0, 8, 8}, 0.5}, {{8, 8, 16, 16}, 0.5}, {{1, 1, 9, 9}, 0.5}});
  DescribingReader reader;
  reader.delay = std::chrono::milliseconds(20);
  const auto result = run_pipeline(&detector, &reader, img, nullptr);
  EXPECT_GE(result.ocr_proc_sec, 0.06);
  EXPECT_LT(result.ocr_proc_sec, 1.0);
  // Rounding a value that already has two decimals changes nothing, so equality shows that the
  // result was rounded.
  EXPECT_DOUBLE_EQ(result.ocr_proc_sec, round_to(result.ocr_proc_sec, 2));
  EXPECT_DOUBLE_EQ(result.ltrb_proc_sec, round_to(result.ltrb_proc_sec, 2));
}

}  // namespace
}  // namespace tavrin
