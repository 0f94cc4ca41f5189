// `read` with several images in flight prints, saves and collects exactly what it does one
// image at a time, in the order of the inputs, however long each image takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cmd_read.hpp"
#include "cli/in_order_work.hpp"
#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::cli {
namespace {

namespace fs = std::filesystem;

// Image i of the run is a 1 x 1 picture holding i; its one plate reads "P<i>". The time an
// image takes varies, so later images often finish first. "bad" files fail to load and
// image 5 fails to recognise.
class SlowRecognizer final : public ImageRecognizer {
 public:
  void prepare(std::size_t in_flight) override { prepared = in_flight; }

  [[nodiscard]] DecodedImage load_image(const fs::path& image) const override {
    const std::string name = image.filename().string();
    if (name.find("bad") != std::string::npos) throw ValueError("Failed to load image");
    const int index = std::stoi(name.substr(3, 2));
    return {cv::Mat(1, 1, CV_8UC3, cv::Scalar(index, 0, 0)), index == 7};
  }

  [[nodiscard]] std::vector<PlateRecord> process_image(const cv::Mat& bgr) override {
    const int index = bgr.at<cv::Vec3b>(0, 0)[0];
    const int now = ++running;
    {
      const std::lock_guard lock(mutex);
      most_at_once = std::max(most_at_once, now);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds((index * 7) % 5 * 4));
    --running;
    if (index == 5) throw ValueError("Reader exploded");
    PlateRecord plate;
    plate.ocr_text = "P" + std::to_string(index);
    plate.ocr_conf = 0.5 + index / 100.0;
    plate.bbox = {index, 0, index + 1, 1};
    plate.bbox_conf = 0.9;
    return {plate};
  }

  std::size_t prepared = 0;
  std::atomic<int> running{0};
  std::mutex mutex;
  int most_at_once = 0;
};

TEST(ReadInFlight, OutputAndResultsFileMatchTheOneByOneRun) {
  const testing::TempDir dir("read-in-flight");
  ReadArgs args;
  for (const int index : {3, 0, 11, 5, 1, 9, 7, 2, 10, 4, 8, 6}) {
    const std::string name = "img" + std::string(index < 10 ? "0" : "") + std::to_string(index);
    testing::write_file(dir.path() / (name + ".png"), "");
    args.input.push_back((dir.path() / (name + ".png")).string());
    if (index == 9) {
      testing::write_file(dir.path() / "img99bad.png", "");
      args.input.push_back((dir.path() / "img99bad.png").string());
    }
  }
  args.confidence = 0.52;  // drops images 0 and 1

  const auto run = [&](std::size_t in_flight, SlowRecognizer& recognizer) {
    args.json = (dir.path() / ("r" + std::to_string(in_flight) + ".json")).string();
    std::ostringstream out;
    EXPECT_EQ(run_read(args, recognizer, out, std::cerr, in_flight), 0);
    std::string text = out.str();
    // The results file's own path is the one line that may differ.
    const auto at = text.find(*args.json);
    if (at != std::string::npos) text.erase(at, args.json->size());
    return text;
  };
  SlowRecognizer alone;
  SlowRecognizer four;
  const std::string expected = run(1, alone);
  EXPECT_EQ(run(4, four), expected);
  EXPECT_EQ(testing::read_file(dir.path() / "r4.json"), testing::read_file(dir.path() / "r1.json"));
  EXPECT_NE(expected.find("img03.png: 1 plates: P3 (0.53)\nimg00.png: No plates\n"),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find("img99bad.png: Error: Failed to load image\n"), std::string::npos);
  EXPECT_NE(expected.find("img05.png: Error: Reader exploded\n"), std::string::npos);
  EXPECT_NE(expected.find("P7 (0.57) (image data damaged)\n"), std::string::npos);

  EXPECT_EQ(four.prepared, 4U);
  EXPECT_GT(four.most_at_once, 1);
  EXPECT_LE(four.most_at_once, 4);
  EXPECT_EQ(alone.most_at_once, 1);
}

TEST(ReadInFlight, AllButAQuarterOfTheCpusHoldAnImageEach) {
  const std::vector<std::pair<int, std::size_t>> cases = {
      {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {8, 6}, {16, 12}};
  for (const auto& [cpus, images] : cases) EXPECT_EQ(images_in_flight(cpus), images) << cpus;
}

TEST(RunInOrder, HandsBackEveryResultInOrderAndStopsWhenTheConsumerThrows) {
  std::vector<std::size_t> seen;
  run_in_order<std::size_t>(
      50, 3, 4,
      [](std::size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 11 * 100));
        return i * i;
      },
      [&](std::size_t i, std::size_t square) {
        EXPECT_EQ(square, i * i);
        seen.push_back(i);
      });
  ASSERT_EQ(seen.size(), 50U);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // The window holds jobs back: none starts more than 4 ahead of the last one handed back.
  std::atomic<std::size_t> handed{0};
  std::atomic<std::size_t> furthest_ahead{0};
  std::atomic<std::size_t> started{0};
  EXPECT_THROW(
      run_in_order<int>(
          1000, 3, 4,
          [&](std::size_t i) {
            ++started;
            const std::size_t ahead = i - std::min(i, handed.load());
            std::size_t seen_most = furthest_ahead.load();
            while (ahead > seen_most && !furthest_ahead.compare_exchange_weak(seen_most, ahead)) {
            }
            return 0;
          },
          [&](std::size_t i, int) {
            handed = i + 1;
            if (i == 20) throw std::runtime_error("disk full");
          }),
      std::runtime_error);
  EXPECT_LE(furthest_ahead.load(), 4U);
  EXPECT_LT(started.load(), 30U);
}

}  // namespace
}  // namespace tavrin::cli
