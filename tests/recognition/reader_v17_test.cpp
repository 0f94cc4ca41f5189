/*
 * Checks the complete reader, from loading through prediction to its messages. ShippedReaderModels
 * puts test files in place and must live while a reader is created; the fp32 file gives a fixed
 * reading that shows the effect of region masks, and the int8 file echoes the crop's colour and
 * the batch size. On these rest the tests for region changes, sibling readers, batches and use
 * from several threads. The remaining tests cover refused input, load failures, and the lines
 * written for warnings and verbose mode.
 */
#include "recognition/reader_v17.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "recognition/reader_messages.hpp"
#include "shipped_reader_models.hpp"

namespace tavrin {
void PrintTo(const PlateReading& reading, std::ostream* out) {
  *out << '"' << reading.text << "\" " << reading.confidence;
}
}  // namespace tavrin

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::read_fixture;
using testing::ReaderFiles;
using testing::ShippedReaderModels;

// The colour is given in OpenCV's blue, green, red order.
cv::Mat solid(const cv::Scalar& bgr, int rows = 20, int cols = 70) {
  return {rows, cols, CV_8UC3, bgr};
}

// Collects region fallback warnings instead of printing them.
class CapturedWarnings {
 public:
  // The sink installed here holds `this`. `messages` is declared before previous_, so it already
  // exists when the sink goes in.
  CapturedWarnings()
      : previous_(set_reader_warning_sink(
            [this](const std::string& message) { messages.push_back(message); })) {}
  // Puts the earlier sink back before `messages` is destroyed, so no later warning reaches a dead
  // object.
  ~CapturedWarnings() { set_reader_warning_sink(previous_); }
  // A copy would restore the sink a second time, while the installed one still pointed at the
  // first object.
  CapturedWarnings(const CapturedWarnings&) = delete;
  CapturedWarnings& operator=(const CapturedWarnings&) = delete;
  std::vector<std::string> messages;

 private:
  regions::RegionWarningSink previous_;
};

// Returns the message of a RuntimeError, or a marker text if nothing is thrown. Exceptions of
// unrelated types pass through and fail the calling test.
std::string runtime_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.what();
  }
  return "no RuntimeError";
}

TEST(ReaderV17, LoadsFromTheModelStore) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("v17_fp32", "Germany");
  EXPECT_EQ(reader->model_name(), "v17_fp32");  // the prefix is kept
  EXPECT_EQ(reader->backend(), "auto");
  EXPECT_EQ(reader->current_region(), "eude");
  // ElementsAre compares order as well: the indices are not sorted, and the end index 3 comes
  // last.
  EXPECT_THAT(reader->allowed_indices(), ElementsAre(4, 5, 6, 7, 3));
  EXPECT_THAT(reader->available_regions(), ElementsAre("eu", "eude", "eufr", "korea", "univ"));
  EXPECT_EQ(reader->vocab().size(), 18U);
  // Height first, then width.
  EXPECT_EQ(reader->input_size(), (std::array<int, 2>{16, 48}));
  EXPECT_EQ(reader->max_seq_length(), 6);
  EXPECT_EQ(reader->config().at("comment"), "test fixture");
}

// One crop and one model throughout, so differences between the readings come from the mask alone.
// For "DE" the text stays the same while the confidence rises from 25 to 70, because the shares
// are divided by the smaller allowed mass.
TEST(ReaderV17, ReadsThroughTheRegionMask) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  const cv::Mat crop = solid({40, 80, 120});
  EXPECT_EQ(reader->predict(crop), (PlateReading{"AB12", 25}));
  reader->set_region("DE");
  EXPECT_EQ(reader->predict(crop), (PlateReading{"AB12", 70}));
  // With the end index masked out nothing stops the reading, so it fills all 6 steps.
  reader->set_region("fr");  // no "1", "2" or end: equal leftovers go to the lowest index
  EXPECT_EQ(reader->predict(crop), (PlateReading{"ABAAAA", 6}));
  reader->set_region("Korea");  // "A" not allowed: the end index wins the tie
  EXPECT_EQ(reader->predict(crop), (PlateReading{"", 33}));
}

TEST(ReaderV17, WithRegionReadsAnotherRegionOverTheSameModel) {
  const ShippedReaderModels models;
  CapturedWarnings warnings;
  // Not const, because the reader is destroyed further down while its sibling lives on.
  auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  const cv::Mat crop = solid({40, 80, 120});
  const auto german = reader->with_region("DE");
  const auto korean = german->with_region("Korea");
  // with_region leaves the reader it is called on unchanged, unlike set_region.
  EXPECT_EQ(reader->current_region(), "univ");
  EXPECT_EQ(german->current_region(), "eude");
  EXPECT_EQ(reader->predict(crop), (PlateReading{"AB12", 25}));
  EXPECT_EQ(german->predict(crop), (PlateReading{"AB12", 70}));
  EXPECT_EQ(korean->predict(crop), (PlateReading{"", 33}));

  // The sibling keeps the model when the reader it came from is gone.
  reader.reset();
  EXPECT_EQ(german->predict(crop), (PlateReading{"AB12", 70}));
  EXPECT_EQ(german->with_region("Narnia")->current_region(), "univ");
  // The single warning belongs to "Narnia"; the known regions raise none.
  EXPECT_EQ(warnings.messages.size(), 1U);
}

// The warning shows the name in lower case, and the reader stays usable with all 18 indices
// allowed.
TEST(ReaderV17, UnavailableRegionFallsBackToUnivWithAWarning) {
  const ShippedReaderModels models;
  CapturedWarnings warnings;
  const auto reader = tv_anpr_ocr_v17("fp32", "Narnia");
  EXPECT_EQ(reader->current_region(), "univ");
  std::vector<std::int64_t> every(18);
  std::iota(every.begin(), every.end(), 0);
  EXPECT_EQ(reader->allowed_indices(), every);
  EXPECT_THAT(warnings.messages,
              ElementsAre("[OCR-V17] Region 'narnia' (resolved: 'narnia') not available in this "
                          "model. Falling back to 'univ' (all 18 chars). Available: ['eu', "
                          "'eude', 'eufr', 'korea', 'univ']"));

  reader->set_region("Deutschland");
  EXPECT_EQ(reader->current_region(), "eude");
  reader->set_region("");
  EXPECT_EQ(reader->current_region(), "univ");
  // An ASSERT because messages[1] is read next. The count of 2 also shows that the valid switch to
  // "Deutschland" added no warning.
  ASSERT_EQ(warnings.messages.size(), 2U);
  EXPECT_THAT(warnings.messages[1], ::testing::StartsWith("[OCR-V17] Region '' (resolved: '')"));
}

TEST(ReaderV17, FallbackWarningGoesToStandardErrorByDefault) {
  const ShippedReaderModels models;
  ::testing::internal::CaptureStderr();
  // No CapturedWarnings in this test: it is the default sink that has to write to standard error.
  const auto reader = tv_anpr_ocr_v17("fp32", "Atlantis");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("[OCR-V17] Region 'atlantis' (resolved: 'atlantis') not "
                                   "available in this model."));
  EXPECT_EQ(reader->current_region(), "univ");
}

// The crops differ in size, yet all four go through the model in one run, which the "4" in each
// reading proves. A black crop names no colour and leaves just the digit.
TEST(ReaderV17, BatchIsOneRunInInputOrder) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("int8", "univ");  // the echo model
  // Crops are blue-green-red: the model sees red first.
  const std::vector<cv::Mat> crops = {solid({0, 0, 255}), solid({0, 255, 0}, 8, 8),
                                      solid({255, 0, 0}, 40, 200), solid({0, 0, 0})};
  const auto readings = reader->predict(crops);
  // The second character is the batch size of the model run that read the crop.
  EXPECT_THAT(readings, ElementsAre(PlateReading{"R4", 100}, PlateReading{"G4", 100},
                                    PlateReading{"BL4", 100}, PlateReading{"4", 99}));
  // A single crop is a batch of one, hence the "1".
  EXPECT_EQ(reader->predict(crops[1]), (PlateReading{"G1", 100}));
  // Pixels are scaled to 0..1: a red of 51 is 0.2, too dark for the model to name it.
  EXPECT_EQ(reader->predict(solid({0, 0, 51})), (PlateReading{"1", 98}));
  EXPECT_THAT(reader->predict(std::vector<cv::Mat>{crops[2]}),
              ElementsAre(PlateReading{"BL1", 100}));
  EXPECT_TRUE(reader->predict(std::vector<cv::Mat>{}).empty());
}

TEST(ReaderV17, PredictsOnManyThreadsAtOnce) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("int8", "univ");
  const std::vector<cv::Mat> crops = {solid({0, 0, 255}), solid({255, 0, 0})};
  // Sized before the threads start, so the elements they write to never move.
  std::vector<std::vector<PlateReading>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Capturing `result` by reference binds to the vector element itself, not to the loop
    // variable, so each thread keeps its own slot after the iteration ends.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) result = reader->predict(crops);
    });
  }
  // The results may be read only after the threads that write them have finished.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    EXPECT_THAT(result, ElementsAre(PlateReading{"R2", 100}, PlateReading{"BL2", 100}));
  }
}

// Several threads read batches while another switches regions: each batch is read in one
// region, whole, and no switch frees what a running prediction decodes with.
TEST(ReaderV17, RegionSwitchesNeverTearARunningPrediction) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  // Eight equal crops: within one batch all readings must match, so a region change halfway
  // through would show as a difference.
  const std::vector<cv::Mat> batch(8, solid({40, 80, 120}));
  // What the fixed model reads in univ, de, fr and korea (see ReadsThroughTheRegionMask).
  const std::vector<PlateReading> answers = {{"AB12", 25}, {"AB12", 70}, {"ABAAAA", 6}, {"", 33}};
  constexpr int kPredictors = 3;
  constexpr int kBatches = 150;
  constexpr std::size_t kSwitches = 50;  // at least, while the predictions run
  // Tells the switching loop below when to stop; each predictor lowers it once, after its last
  // batch.
  std::atomic<int> predicting = kPredictors;
  std::atomic<std::size_t> switches = 0;
  std::vector<std::string> failures(kPredictors);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPredictors; ++t) {
    // `t` is captured by value because the loop variable moves on while the thread runs.
    threads.emplace_back([&, t] {
      // Runs at least 150 batches and goes on until 50 switches were made, so that fast
      // predictions cannot finish before the switching has begun. The first failure ends the
      // thread's loop.
      for (int i = 0; (i < kBatches || switches < kSwitches) && failures[t].empty(); ++i) {
        const auto readings = reader->predict(batch);
        // Two conditions: the first reading is one of the four known answers, and the rest of the
        // batch equals it.
        const bool one_region =
            std::find(answers.begin(), answers.end(), readings.front()) != answers.end() &&
            std::all_of(readings.begin(), readings.end(),
                        [&](const PlateReading& r) { return r == readings.front(); });
        if (!one_region) failures[t] = readings.front().text + " in batch " + std::to_string(i);
      }
      --predicting;
    });
  }
  const std::vector<std::string> regions = {"univ", "eude", "eufr", "korea"};
  while (predicting > 0) {
    // The post-increment makes the regions go round in order, starting with "univ".
    reader->set_region(regions[switches++ % regions.size()]);
    EXPECT_THAT(regions, ::testing::Contains(reader->current_region()));
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(""));
}

TEST(ReaderV17, NonFiniteScoresReadNoCharacterAndLeaveNoConfidence) {
  // Only the model is replaced; the configuration is the usual fixture.
  const ShippedReaderModels models(
      ReaderFiles{read_fixture("reader_nan.onnx"), read_fixture("reader_config.json")});
  const auto reader = tv_anpr_ocr_v17("fp32", "univ", "cpu");
  // Step 1 holds a NaN, step 3 an infinity: only steps 0 and 2 give characters.
  EXPECT_EQ(reader->predict(solid({1, 2, 3})), (PlateReading{"A1", 0}));
}

TEST(ReaderV17, RefusesCropsOfAnotherForm) {
  const ShippedReaderModels models;
  const auto reader = tv_anpr_ocr_v17("fp32", "univ");
  EXPECT_THROW((void)reader->predict(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))), ValueError);
  EXPECT_THROW((void)reader->predict(cv::Mat(10, 10, CV_32FC3, cv::Scalar(0))), ValueError);
  // One bad crop refuses the whole batch, even though the first crop is good.
  EXPECT_THROW((void)reader->predict(std::vector<cv::Mat>{solid({0, 0, 0}), cv::Mat()}),
               ValueError);
  EXPECT_EQ(reader->predict(solid({1, 2, 3})).text, "AB12");  // still usable
}

// With nothing to load, a name check placed after loading would show up as a RuntimeError. The
// names are case-sensitive, and a single "v17_" prefix is dropped: "v17_v17_int8" still has one
// left and is refused. The message quotes the name as given.
TEST(ReaderV17, ModelNameIsCheckedBeforeLoading) {
  const ShippedReaderModels models(std::nullopt, std::nullopt);  // nothing to load
  const auto message = [](const std::optional<std::string>& model) -> std::string {
    try {
      (void)tv_anpr_ocr_v17(model, "eu");
    } catch (const ValueError& error) {
      return error.what();
    }
    return "no ValueError";
  };
  EXPECT_EQ(message("FP32"), "Invalid model: FP32");
  EXPECT_EQ(message("v17_fp16"), "Invalid model: v17_fp16");
  EXPECT_EQ(message("v17_v17_int8"), "Invalid model: v17_v17_int8");
  // A missing argument is a TypeError, distinct from the ValueError for a wrong name.
  EXPECT_THROW((void)tv_anpr_ocr_v17(std::nullopt, "eu"), TypeError);
  EXPECT_THROW((void)tv_anpr_ocr_v17("fp32", std::nullopt), TypeError);
}

TEST(ReaderV17, LoadFailuresAreRuntimeErrors) {
  // A default ReaderFiles holds a working model and configuration, so each case spoils just one of
  // the two.
  ReaderFiles not_json;
  not_json.config = "{\"vocab\": [\"A\",}";
  ReaderFiles no_mean;
  auto config = nlohmann::ordered_json::parse(no_mean.config);
  config.erase("mean");
  no_mean.config = config.dump();
  ReaderFiles bad_model;
  bad_model.model = "not an onnx model";
  const struct {
    const char* name;
    ReaderFiles files;
    const char* message;
  } cases[] = {
      {"configuration that is not JSON", not_json,
       "[json.exception.parse_error.101] parse error at line 1, column 16: syntax error while "
       "parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"configuration without mean", no_mean, "Load failed (rv17)"},
      {"model that ONNX Runtime refuses", bad_model, "Load failed (rv17)"},
  };
  for (const auto& c : cases) {
    const ShippedReaderModels models(c.files);
    // The parser's text survives, but as RuntimeError here, although parse_reader_config alone
    // throws ValueError for it. The brace reported at column 16 follows the comma at 15.
    EXPECT_EQ(runtime_message([] { (void)tv_anpr_ocr_v17("fp32", "eu"); }), c.message) << c.name;
  }
}

TEST(ReaderV17, ModelStoreErrorsKeepTheirMessage) {
  const ShippedReaderModels models(std::nullopt);  // no fp32 files anywhere, no store address
  // An error from fetching the files is passed on with its own text, not replaced by the general
  // "Load failed (rv17)".
  const std::string message = runtime_message([] { (void)tv_anpr_ocr_v17("fp32", "eu"); });
  EXPECT_THAT(message, ::testing::HasSubstr("tavrin_anpr_r_v17_fp32"));
}

TEST(ReaderV17, VerboseLinesInOrder) {
  const ShippedReaderModels models;
  // The blanks around the 1 are deliberate: the setting must still count as on.
  const testing::ScopedEnv verbose("TAVRIN_VERBOSE", " 1 ");
  ::testing::internal::CaptureStdout();
  const auto reader = tv_anpr_ocr_v17("v17_fp32", "Germany", "cpu");
  std::istringstream out(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Each line is wrapped in a terminal colour sequence and its reset.
  const auto line = [](const std::string& text) { return "\x1b[96m[OCR-V17] " + text + "\x1b[0m"; };
  const auto timed = [](const std::string& text) {
    // The seconds vary from run to run, so only their form with two decimals is matched.
    // MatchesRegex covers the whole line, which is why the brackets of the prefix are escaped.
    return ::testing::MatchesRegex("\x1b\\[96m\\[OCR-V17\\] " + text +
                                   " [0-9]+\\.[0-9][0-9]s\x1b\\[0m");
  };
  // The first lines repeat the model and region as the caller wrote them; later ones show the
  // short name "fp32" and the resolved region "eude". Its 5 chars include the end index.
  EXPECT_THAT(lines,
              ElementsAre(line("Initializing Tavrin ANPR OCR V17 (2026)"),
                          line("Model: v17_fp32, Region: Germany, Backend: cpu"),
                          line("Initializing V17: v17_fp32, region: Germany"),
                          line("Downloading: fp32"), timed("Downloaded in"),
                          line("Region set to: eude (5 chars)"), line("Initializing runtime..."),
                          line("Backend: cpu, Provider: CPUExecutionProvider"), timed("Ready in")));
}

TEST(ReaderV17, QuietWithoutVerbose) {
  const ShippedReaderModels models;
  // The cast gives all list entries one type; a bare nullptr would keep the loop's list from being
  // deduced. Neither a word nor a negative number switches the output on.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", "-3"}) {
    const testing::ScopedEnv verbose("TAVRIN_VERBOSE", value);
    ::testing::internal::CaptureStdout();
    (void)tv_anpr_ocr_v17("fp32", "eu");
    // The null value gets its own label, since it cannot be streamed as text.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << (value ? value : "unset");
  }
}

}  // namespace
}  // namespace tavrin
