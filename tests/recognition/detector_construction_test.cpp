// The detector built end to end: the model store installs a fixture model from a folder of
// shipped copies (no network), the constructor loads it into a real ONNX Runtime session
// (or the fake TensorRT), and detector() runs the whole path.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "detector_test_support.hpp"
#include "fake_tensorrt.hpp"
#include "recognition/detector_factory.hpp"
#include "recognition/detector_onnx.hpp"
#include "recognition/detector_tensorrt.hpp"
#include "support/scoped_env.hpp"
#include "support/shipped_models.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::detector_fixture;
using testing::ScopedEnv;
using testing::TempDir;

// The tests store whatever content they need under these names, ONNX fixtures as well as plain
// text.
constexpr const char* k640 = "tavrin_anpr_d_v17_640p_fp32.dat";
constexpr const char* k320 = "tavrin_anpr_d_v17_320p_fp32.dat";

// A temporary home and a shipped-models folder holding the given files under their names.
class DetectorStore : public ::testing::Test {
 protected:
  // Adds files to the shipped folder; the catalogue always describes all of them.
  void ship(const std::map<std::string, std::filesystem::path>& files) {
    // insert() keeps the first source for a name, so shipping the same name again in one test does
    // not replace it. The whole map is passed on, so files from earlier calls stay in the
    // catalogue.
    shipped_files_.insert(files.begin(), files.end());
    testing::ship_model_files(shipped_.path(), shipped_files_);
  }
  void ship_bytes(const std::string& name, const std::string& bytes) {
    // ship() takes paths, so the bytes first become a file in a folder apart from the shipped one.
    const auto source = scratch_.path() / name;
    testing::write_file(source, bytes);
    ship({{name, source}});
  }

  std::map<std::string, std::filesystem::path> shipped_files_;
  TempDir home_;
  TempDir shipped_;
  TempDir scratch_;
  // The settings are declared after the folders because their initialisers call path().
  // Destruction runs in reverse, so the settings go before the folders they name.
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv shipped_env_{"TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().c_str()};
  ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};
  ScopedEnv verbose_env_{"TAVRIN_VERBOSE", nullptr};
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb\n" gives two entries, which the count of lines in
  // the verbose test relies on.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tag and the message both sit between the colour code and the reset, so a comparison covers
// the escape bytes too.
std::string green(const std::string& message) {
  return "\x1b[92m[DETECTOR-V17] " + message + "\x1b[0m";
}

TEST_F(DetectorStore, FactoryBuildsACpuDetectorThatFindsTheModelsPlates) {
  ship({{k640, detector_fixture("fixed_rows.onnx")}});
  const auto detector = tv_anpr_detector_v17("v17_640p_fp32");
  // The factory returns a base pointer; the cast shows which class it chose when no backend was
  // named.
  ASSERT_NE(dynamic_cast<const tv_anpr_detector_v17_cpu*>(detector.get()), nullptr);
  EXPECT_EQ(detector->backend(), "cpu");
  EXPECT_EQ(detector->precision(), "fp32");
  EXPECT_EQ(detector->resolution(), "640p");
  EXPECT_EQ(detector->input_width(), 640);
  EXPECT_EQ(detector->model_file_name(), "640p_fp32");
  EXPECT_TRUE(detector->initialized());

  // cv::Mat takes rows first, so the picture is 200 wide and 100 high. The expected box ends at
  // its bottom right corner, which shows that boxes come in picture pixels and not in those of the
  // 640 input.
  const auto plates = detector->detector(cv::Mat(100, 200, CV_8UC3, cv::Scalar(1, 2, 3)));
  ASSERT_EQ(plates.size(), 3U);
  EXPECT_EQ(plates[0].bbox, (Box{140, 70, 200, 100}));
  EXPECT_TRUE(detector->detector(cv::Mat()).empty());  // no picture, no model run
  EXPECT_THROW((void)detector->detector(cv::Mat(10, 10, CV_8UC1)), ValueError);

  // Thresholds reach post-processing as 32-bit floats.
  const auto strict = tv_anpr_detector_v17("640p_fp32", "cpu", 0.9, 0.5);
  // 0.9 as a double is not equal to 0.9F, so this exact comparison holds only if the threshold was
  // narrowed.
  EXPECT_EQ(strict->conf_thres(), 0.9F);
  // The same model gave three plates at the default confidence of 0.25; one of them does not pass
  // 0.9.
  EXPECT_EQ(strict->detector(cv::Mat(100, 200, CV_8UC3)).size(), 2U);
}

TEST_F(DetectorStore, VerboseOutputListsSettingsThenLoadingSteps) {
  ship({{k320, detector_fixture("fixed_rows.onnx")}});
  // Overrides the fixture's unset value for this test, and has to be in place before the detector
  // is built.
  const ScopedEnv verbose("TAVRIN_VERBOSE", "1");
  ::testing::internal::CaptureStdout();
  const auto detector = tv_anpr_detector_v17("320p_fp32", "auto");
  const auto lines = lines_of(::testing::internal::GetCapturedStdout());
  // Seven settings, one download line and three loading lines make 11. The test stops on any other
  // count because the checks below index up to 10.
  ASSERT_EQ(lines.size(), 11U);
  const std::vector<std::string> settings = {"Initializing Tavrin ANPR Detector v17",
                                             "Model: 320p_fp32",
                                             "Backend: CPU",
                                             "Precision: fp32",
                                             "Confidence threshold: 0.25",
                                             "IoU threshold: 0.5",
                                             "Downloading model: 320p_fp32"};
  for (std::size_t i = 0; i < settings.size(); ++i) EXPECT_EQ(lines[i], green(settings[i]));
  // Durations vary from run to run, so only their form with two decimals is checked; the leading
  // and trailing .* also take in the colour codes.
  EXPECT_TRUE(
      std::regex_match(lines[7], std::regex(".*Model downloaded in \\d+\\.\\d\\d seconds.*")))
      << lines[7];
  EXPECT_EQ(lines[8], green("Initializing CPU backend..."));
  EXPECT_TRUE(
      std::regex_match(lines[9], std::regex(".*Backend initialized in \\d+\\.\\d\\d seconds.*")))
      << lines[9];
  EXPECT_EQ(lines[10], green("Model ready for inference"));
}

TEST_F(DetectorStore, PrintsNothingUnlessVerboseIsAPositiveInteger) {
  ship({{k320, detector_fixture("fixed_rows.onnx")}});
  // Unset, zero, negative, not a number, and zero between blanks all count as off. The cast gives
  // the list a single element type, since a bare nullptr has a type of its own.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "-1", "abc", " 0 "}) {
    const ScopedEnv verbose("TAVRIN_VERBOSE", value);
    ::testing::internal::CaptureStdout();
    (void)tv_anpr_detector_v17("320p_fp32");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << (value ? value : "<unset>");
  }
}

TEST_F(DetectorStore, LoadFailuresAreRuntimeErrorsWithTheStoresTextOrTheFixedMessage) {
  struct Case {
    const char* what;
    std::function<void()> build;
    std::string message;
  };
  ship_bytes(k320, "");
  ship_bytes(k640, "these bytes are no ONNX model");
  // Two kinds of message are expected: a name the store does not know is reported with the names
  // it serves, while content that cannot be loaded gets a fixed text that does not tell the cause.
  const std::vector<Case> cases = {
      {"resolution the store does not serve", [] { tv_anpr_detector_v17_cpu("1080p"); },
       "Unknown V17 model: 1080p_fp32. Use one of: 320p_fp32, 640p_fp32"},
      {"precision the store does not serve",
       [] { tv_anpr_detector_v17_cpu("640p", "cpu", "fp16"); },
       "Unknown V17 model: 640p_fp16. Use one of: 320p_fp32, 640p_fp32"},
      {"empty model file", [] { (void)tv_anpr_detector_v17("320p_fp32"); },
       "Model load failed (dv17)"},
      {"bytes that are no model", [] { (void)tv_anpr_detector_v17("640p_fp32"); },
       "Model load failed (dv17)"},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.what(), c.message) << c.what;
    }
  }
}

TEST_F(DetectorStore, OneDetectorServesManyThreadsAtOnce) {
  ship({{k320, detector_fixture("channel_probe.onnx")}});
  const auto detector = tv_anpr_detector_v17("320p_fp32");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // can be captured by reference, as the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      const int red = 60 + 20 * t;
      const cv::Mat picture(50, 100, CV_8UC3, cv::Scalar(40, 90, red));
      // Blue is 40, so half of it is 20, and W is 100. Thread 0 has red 60 and expects 40 / 255 *
      // 100 = 15.69; each further thread expects 7.84 more, far beyond the tolerance of 0.05, so a
      // result mixed up between threads is noticed.
      const float expected = static_cast<float>((red - 20) / 255.0 * 100);  // (R - B/2) * W
      for (int i = 0; i < 25; ++i) {
        const auto plates = detector->detector(picture);
        // The count is tested first, so plates[0] is read only when it exists.
        if (plates.size() != 1 || std::abs(plates[0].bbox[0] - expected) > 0.05F) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The classes are built directly instead of through the factory, and they run on the CPU provider
// rather than fail when theirs is not on offer.
TEST_F(DetectorStore, GpuClassesOnThisMachineRequestOnlyTheProvidersOnOffer) {
  ship({{k320, detector_fixture("fixed_rows.onnx")}});
  const tv_anpr_detector_v17_cuda cuda("320p", "cuda");
  EXPECT_EQ(cuda.backend(), "cpu");  // the stored name follows the resolution
  EXPECT_EQ(cuda.session_providers(), std::vector<std::string>{"CPUExecutionProvider"});
  const tv_anpr_detector_v17_dml dml("320p", "auto");
  EXPECT_EQ(dml.session_providers(), std::vector<std::string>{"CPUExecutionProvider"});
  EXPECT_EQ(dml.detector(cv::Mat(100, 200, CV_8UC3)).size(), 3U);
}

// Unlike the CUDA and DirectML classes, this one has no CPU provider to fall back on: the
// constructor throws although the file is a model that the CPU class can load.
TEST_F(DetectorStore, TensorRtClassWithoutTensorRtFailsToLoad) {
  ship({{k640, detector_fixture("fixed_rows.onnx")}});
  try {
    tv_anpr_detector_v17_trt detector("640p", "trt");
    FAIL() << "loaded without TensorRT";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Model load failed (dv17)");
  }
}

TEST_F(DetectorStore, TensorRtClassRunsAFakeEngineSerially) {
  // Without TensorRT on this machine the request resolves to the CPU and the store serves
  // the 640p file; the fake platform loads it as an engine.
  ship_bytes(k640, testing::kFakeEngineMagic + "engine");
  testing::FakeTensorRtSettings settings;
  // Only the first ten values are filled in below; the other 240 stay zero and must not produce
  // plates.
  settings.rows = std::vector<float>(250, 0.0F);
  // The first four values are centre and size as fractions of the picture. At 1920x1080 the centre
  // is (960, 540) and the size 192x216, which gives the box {864, 432, 1056, 648} expected below.
  const std::vector<float> rows = {0.5F, 0.5F, 0.1F, 0.2F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.2F};
  std::copy(rows.begin(), rows.end(), settings.rows.begin());
  // A run that takes a moment makes it likely that four threads would overlap if nothing held them
  // apart; with instant runs the check on concurrency could pass by luck.
  settings.run_time = std::chrono::milliseconds(1);
  // The test keeps its own share of the platform so that it can read the log after the runs.
  auto platform = std::make_shared<testing::FakePlatform>(settings);
  const tv_anpr_detector_v17_trt detector(platform, "640p", "trt");
  EXPECT_EQ(detector.backend(), "cpu");

  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto plates = detector.detector(cv::Mat(1080, 1920, CV_8UC3));
        if (plates.size() == 1 && plates[0].bbox == Box{864, 432, 1056, 648}) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with five pictures each make 20 correct results.
  EXPECT_EQ(good, 20);
  EXPECT_EQ(platform->log().most_concurrent_runs, 1);
}

}  // namespace
}  // namespace tavrin
