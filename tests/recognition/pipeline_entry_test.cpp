/*
 * Feeds the same pixels to the pipeline as a blue-first array, a red-first picture and an image
 * file, and expects equal results apart from the timings. The tests write their files into a
 * temporary directory of their own and use fake detectors and readers. The fake reader's text
 * gives the size and first pixel of what reached it, so a swapped channel, a wrong cut or a turned
 * picture shows up in the "ocr" field.
 */
#include "recognition/pipeline_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.hpp"
#include "pipeline_fakes.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::coordinate_picture;
using testing::DescribingReader;
using testing::FixedDetector;

// The process id and test name in the directory name keep tests that run in parallel processes
// from sharing files.
class PipelineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pipeline_entry_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // remove_all also clears the files inside and accepts a directory that is already gone.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name) const { return dir_ / name; }

  // The two durations are wall-clock measurements that differ between runs, so they must go before
  // two results can be compared for equality.
  static ordered_json without_timings(const ANPRResult& result) {
    ordered_json json = result;
    json.erase("ltrb_proc_sec");
    json.erase("ocr_proc_sec");
    return json;
  }

  fs::path dir_;
};

TEST_F(PipelineEntry, ArrayPictureAndLosslessFileOfTheSamePixelsAgree) {
  const cv::Mat bgr = coordinate_picture(160, 90);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // PNG is lossless, so the file gives back exactly these pixels; JPEG could shift the values that
  // the reader reports.
  ASSERT_TRUE(cv::imwrite(file("scene.png").string(), bgr));
  const FixedDetector detector({{{20, 10, 60, 30}, 0.9}, {{100, 50, 150, 80}, 0.7}});
  const DescribingReader reader;

  const auto from_array = without_timings(tavrin_anpr_from_cv2(detector, reader, bgr));
  // Pins the shared result to a known value, as the comparisons below would also pass if every
  // entry made the same mistake. Box 20..60 by 10..30 is 40x20, and its first pixel is (20, 10,
  // 7).
  EXPECT_EQ(from_array["results"][0]["ocr"], "40x20:20,10,7");
  EXPECT_EQ(without_timings(tavrin_anpr_from_pil(detector, reader, rgb)), from_array);
  EXPECT_EQ(without_timings(tavrin_anpr_from_image_file(detector, reader, file("scene.png"))),
            from_array);
  // A null reader passed by pointer must act like the overload that takes a detector alone.
  EXPECT_EQ(without_timings(tavrin_anpr_from_image_file(&detector, nullptr, file("scene.png"))),
            without_timings(tavrin_anpr_from_cv2(detector, bgr)));
  EXPECT_EQ(without_timings(tavrin_anpr_from_image_file(reader, file("scene.png"))),
            without_timings(tavrin_anpr_from_pil(reader, rgb)));
}

// The picture entry takes red first, so (10, 20, 30) reaches the reader as 30,20,10. Alpha is 0
// here, yet the colour survives: the channel is dropped, not blended.
TEST_F(PipelineEntry, PictureEntryConvertsGreyAndAlphaToColour) {
  const DescribingReader reader;
  const cv::Mat grey(12, 30, CV_8UC1, cv::Scalar(200));
  const cv::Mat rgba(12, 30, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  EXPECT_EQ(tavrin_anpr_from_pil(reader, grey).results[0].ocr, "30x12:200,200,200");
  EXPECT_EQ(tavrin_anpr_from_pil(reader, rgba).results[0].ocr, "30x12:30,20,10");
  EXPECT_THROW((void)tavrin_anpr_from_pil(reader, cv::Mat()), ValueError);
}

// A missing file, a text file, an empty file and a directory must all end in the same error. The
// try block is there to check the message as well as the type; an exception of another type
// escapes and fails the test.
TEST_F(PipelineEntry, FilesThatAreNoImagesFailToLoad) {
  const DescribingReader reader;
  std::ofstream(file("notes.png")) << "not an image";
  std::ofstream(file("empty.jpg")).flush();
  for (const auto& path : {file("missing.png"), file("notes.png"), file("empty.jpg"), dir_}) {
    try {
      (void)tavrin_anpr_from_image_file(reader, path);
      ADD_FAILURE() << path;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "Failed to load image");
    }
  }
}

TEST_F(PipelineEntry, GreyFilesAreReadAsColourAndExifOrientationIsIgnored) {
  const DescribingReader reader;
  ASSERT_TRUE(cv::imwrite(file("grey.png").string(), cv::Mat(8, 24, CV_8UC1, cv::Scalar(99))));
  EXPECT_EQ(tavrin_anpr_from_image_file(reader, file("grey.png")).results[0].ocr, "24x8:99,99,99");

  // A JPEG 40 wide and 20 high that says "rotate 90 degrees" in its EXIF block.
  std::vector<unsigned char> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(20, 40, CV_8UC3, cv::Scalar::all(128)), jpeg));
  // The length 34 counts its own two bytes plus 32 more: 6 for the Exif mark, 8 for the header, 2
  // for the count, 12 for the entry and 4 for the end. "MM" means high byte first, hence 0x00,
  // 0x06.
  const std::vector<unsigned char> exif = {
      0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,                 // APP1, length 34
      'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,                          // TIFF header
      0x00, 0x01,                                                              // one entry
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00,  // orientation 6
      0x00, 0x00, 0x00, 0x00};                                                 // no next IFD
  // The first two bytes are the JPEG start marker, which must stay in front of the inserted
  // segment.
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  std::ofstream(file("rotated.jpg"), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // imread applies the orientation by default, so 40x20 becomes 20x40. Without this proof, the
  // next check would also pass on a tag that nothing understands.
  ASSERT_EQ(cv::imread(file("rotated.jpg").string()).size(), cv::Size(20, 40))
      << "the fixture must carry a working orientation tag";
  EXPECT_EQ(tavrin_anpr_from_image_file(reader, file("rotated.jpg")).results[0].ltrb,
            (std::array<int, 4>{0, 0, 40, 20}));
}

}  // namespace
}  // namespace tavrin
