#include "recognition/onnx_detector_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "detector_test_support.hpp"
#include "recognition/detector_processing.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

using testing::detector_fixture;
using testing::read_file;

std::vector<PlateDetection> detect(const OnnxDetectorSession& session, const cv::Mat& bgr,
                                   int size) {
  const FloatTensor output = session.run(make_input_tensor(bgr, size));
  return decode_detections(output, bgr.rows, bgr.cols, 0.25F, 0.5F);
}

TEST(OnnxDetectorSession, RunsAModelFromBytesInMemoryWithOfferedProvidersOnly) {
  // CUDA is not offered by this runtime build: only the CPU is requested.
  const OnnxDetectorSession session(read_file(detector_fixture("fixed_rows.onnx")),
                                    {"CUDAExecutionProvider", "CPUExecutionProvider"});
  EXPECT_EQ(session.providers(), std::vector<std::string>{"CPUExecutionProvider"});
  const cv::Mat picture(100, 200, CV_8UC3, cv::Scalar(10, 20, 30));
  const auto plates = detect(session, picture, 320);
  // The fixture's rows: clipped box first, then the plain one, then the threshold row; the
  // overlapping, low, outside and non-finite rows never come out.
  ASSERT_EQ(plates.size(), 3U);
  EXPECT_EQ(plates[0].bbox, (Box{140, 70, 200, 100}));
  EXPECT_EQ(plates[0].score, 0.95F);
  EXPECT_EQ(plates[1].bbox, (Box{90, 40, 110, 60}));
  EXPECT_EQ(plates[2].bbox, (Box{10, 5, 30, 15}));
  EXPECT_EQ(plates[2].score, 0.25F);
}

TEST(OnnxDetectorSession, FeedsTheModelRedGreenBlueScaledToUnit) {
  const OnnxDetectorSession session(read_file(detector_fixture("channel_probe.onnx")),
                                    {"CPUExecutionProvider"});
  // Blue 51, green 102, red 204: the probe's row is [red, green, blue, blue, 1] as fractions.
  const cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(51, 102, 204));
  const auto plates = detect(session, picture, 640);
  ASSERT_EQ(plates.size(), 1U);
  const Box expected{70, 30, 90, 50};  // centre (0.8, 0.4), size 0.2 x 0.2 of 100 x 100
  // The runtime sums 640 x 640 floats for the mean: allow its rounding.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(plates[0].bbox[i], expected[i], 0.1);
}

TEST(OnnxDetectorSession, ServesManyThreadsAtOnce) {
  const OnnxDetectorSession session(read_file(detector_fixture("channel_probe.onnx")),
                                    {"CPUExecutionProvider"});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread its own colour, so a mixed-up result shows.
      const int red = 40 + 20 * t;
      const cv::Mat picture(60, 80, CV_8UC3, cv::Scalar(50, 100, red));
      for (int i = 0; i < 25; ++i) {
        const auto plates = detect(session, picture, 320);
        const double cx = red / 255.0;
        if (plates.size() != 1 ||
            std::abs(plates[0].bbox[0] - std::max(0.0, (cx - 50 / 510.0) * 80)) > 1e-2) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(OnnxDetectorSession, BytesThatAreNoModelFail) {
  EXPECT_ANY_THROW(OnnxDetectorSession("not an onnx model", {"CPUExecutionProvider"}));
}

}  // namespace
}  // namespace tavrin::tavrin_anpr_d_v17::detail
