/*
 * Checks how a back end's answer is merged into a finished recognition result. Each test gives
 * enrich_mmc a scripted back end that either returns a fixed JSON answer or throws, then looks at
 * the queries sent and the result changed in place. Failures are expected to end up as text in
 * mmc_error, not as exceptions. Several checks compare dumped JSON because the order of keys and
 * the difference between 95 and 95.0 are part of the output. The last test goes through
 * run_pipeline to cover the step in its real place.
 */
#include "recognition/mmc_merge.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "pipeline_fakes.hpp"
#include "recognition/pipeline_run.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;
using tavrin_anpr_sdk::detail::enrich_mmc;
using tavrin_anpr_sdk::detail::run_pipeline;
using testing::ScriptedBackend;

// The text confidence is JSON and not a plain number, so a test can tell an untouched integer from
// a value written by the merge.
PlateResult plate(std::string ocr, ordered_json ocr_conf, std::array<int, 4> ltrb) {
  PlateResult result;
  result.ocr = std::move(ocr);
  result.ocr_conf = std::move(ocr_conf);
  result.ltrb = ltrb;
  result.ltrb_conf = 80;
  return result;
}

// Gives the same answer whatever picture and queries it receives. The lambda holds its own copy,
// so the argument may be a temporary.
ScriptedBackend answering(ordered_json answer) {
  return ScriptedBackend(
      [answer](const cv::Mat&, const std::vector<MMCPlateQuery>&) { return answer; });
}

template <typename Error>
ScriptedBackend failing(std::string message) {
  // The return type is written out because a body that only throws would otherwise be deduced as
  // returning void.
  return ScriptedBackend(
      [message](const cv::Mat&, const std::vector<MMCPlateQuery>&) -> MMCEnrichResult {
        throw Error(message);
      });
}

TEST(EnrichMmc, QueriesHoldTheTextAndTheBoxAsRoundedFractions) {
  const cv::Mat img(1080, 1920, CV_8UC3, cv::Scalar::all(0));
  ANPRResult output;
  output.results = {plate("AB12", 95, {100, 50, 300, 120}), plate("", 0.0, {0, 0, 1920, 1080})};
  auto backend = answering({{"results", ordered_json::array()}});
  enrich_mmc(backend, img, output);
  ASSERT_EQ(backend.calls, 1);
  // Sides are divided by the picture width or height and rounded to four places: 100 / 1920 gives
  // 0.0521 and 50 / 1080 gives 0.0463. 300 / 1920 is exactly 0.15625, and this tie goes to the
  // even digit, 0.1562.
  EXPECT_EQ(ordered_json(backend.last_queries).dump(),
            R"([{"ocr":"AB12","ltrb":[0.0521,0.0463,0.1562,0.1111]},)"
            R"({"ocr":"","ltrb":[0.0,0.0,1.0,1.0]}])");
  EXPECT_FALSE(output.mmc_error);
}

TEST(EnrichMmc, FieldsAreAppendedAndAnEmptyTextIsFilledFromTheBackend) {
  struct Case {
    std::string ocr;
    ordered_json fields;
    std::string want_ocr;
    ordered_json want_conf;
  };
  // Text that was already read wins over the back end's. Filled-in text brings its confidence as a
  // percentage with one decimal, so 0.8749 becomes 87.5, and a missing confidence becomes 0. An
  // empty or null plate fills nothing, so the old 95 stays.
  const std::vector<Case> cases = {
      {"AB12", {{"mmc_plate", "ZZ99"}, {"mmc_plate_conf", 0.87}}, "AB12", 95},
      {"", {{"mmc_plate", "ZZ99"}, {"mmc_plate_conf", 0.87}}, "ZZ99", 87.0},
      {"", {{"mmc_plate", "ZZ99"}, {"mmc_plate_conf", 0.8749}}, "ZZ99", 87.5},
      {"", {{"mmc_plate", "ZZ99"}}, "ZZ99", 0},
      {"", {{"mmc_plate", ""}, {"mmc_plate_conf", 0.9}}, "", 95},
      {"", {{"mmc_plate", nullptr}, {"mmc_plate_conf", 0.9}}, "", 95},
  };
  const cv::Mat img(100, 200, CV_8UC3, cv::Scalar::all(0));
  for (const auto& c : cases) {
    ANPRResult output;
    output.results = {plate(c.ocr, 95, {0, 0, 10, 10})};
    ordered_json fields = {{"mmc_make", "Skoda"}};
    // The make is put in first, so it is the first back-end key in every case.
    for (const auto& [key, value] : c.fields.items()) fields[key] = value;
    auto backend = answering({{"results", {fields}}});
    enrich_mmc(backend, img, output);
    const ordered_json json = output.results[0];
    EXPECT_EQ(json["ocr"], c.want_ocr) << c.fields;
    // As JSON numbers 87 and 87.0 are equal; the dumped text tells them apart.
    EXPECT_EQ(json["ocr_conf"].dump(), c.want_conf.dump()) << c.fields;
    EXPECT_EQ(json.begin().key(), "ocr");
    // The plate's own four fields take positions 0 to 3.
    EXPECT_EQ(std::next(json.begin(), 4).key(), "mmc_make") << "back-end fields come after";
  }
}

TEST(EnrichMmc, ShortAnswersEnrichWhatTheyCoverAndFiguresKeepTheirOrder) {
  const cv::Mat img(100, 200, CV_8UC3, cv::Scalar::all(0));
  ANPRResult output;
  output.ltrb_proc_sec = 0.01;
  output.results = {plate("A", 90, {0, 0, 10, 10}), plate("B", 90, {0, 0, 10, 10}),
                    plate("C", 90, {0, 0, 10, 10})};
  // Two entries for three plates: the third keeps only its own four fields. The call count comes
  // first here but last in the expected output, so the figures follow a fixed order and not that
  // of the answer. The back-end name is not carried over.
  auto backend = answering({{"mmc_calls_today", 7},
                            {"results", {{{"mmc_color", "red"}}, {{"mmc_color", "blue"}}}},
                            {"mmc_backend", "local"},
                            {"mmc_request_sec", 0.25}});
  enrich_mmc(backend, img, output);
  const ordered_json json = output;
  EXPECT_EQ(json["results"][1]["mmc_color"], "blue");
  EXPECT_EQ(json["results"][2].size(), 4U);
  EXPECT_EQ(
      json.dump(),
      R"({"results":[{"ocr":"A","ocr_conf":90,"ltrb":[0,0,10,10],"ltrb_conf":80,)"
      R"("mmc_color":"red"},{"ocr":"B","ocr_conf":90,"ltrb":[0,0,10,10],"ltrb_conf":80,)"
      R"("mmc_color":"blue"},{"ocr":"C","ocr_conf":90,"ltrb":[0,0,10,10],"ltrb_conf":80}],)"
      R"("ltrb_proc_sec":0.01,"ocr_proc_sec":0.0,"mmc_request_sec":0.25,"mmc_calls_today":7})");

  ANPRResult no_results;
  no_results.results = {plate("A", 90, {0, 0, 10, 10})};
  // An answer without results still delivers its figures and leaves the plates alone.
  auto figures_only = answering({{"mmc_model_sec", 1.5}, {"mmc_request_id", "r-1"}});
  enrich_mmc(figures_only, img, no_results);
  EXPECT_EQ(no_results.results[0].mmc.size(), 0U);
  EXPECT_EQ(no_results.mmc_figures.dump(), R"({"mmc_model_sec":1.5,"mmc_request_id":"r-1"})");
}

TEST(EnrichMmc, FailuresBecomeMmcErrorTexts) {
  const cv::Mat img(100, 200, CV_8UC3, cv::Scalar::all(0));
  struct Case {
    ScriptedBackend backend;
    std::string want;
  };
  // A RuntimeError passes its message on unchanged, while the other types get their name in front.
  // An answer that is a list is reported as a TypeError.
  std::vector<Case> cases;
  cases.push_back(
      {failing<RuntimeError>("Connection failed: refused"), "Connection failed: refused"});
  cases.push_back({failing<RuntimeError>("Daily quota exceeded"), "Daily quota exceeded"});
  cases.push_back({failing<ValueError>("Invalid image"), "ValueError: Invalid image"});
  cases.push_back({failing<NotImplementedError>("no cloud"), "NotImplementedError: no cloud"});
  cases.push_back({answering(ordered_json::array()), "TypeError: MMC answer is not a mapping"});
  for (auto& c : cases) {
    ANPRResult output;
    output.results = {plate("", 0.0, {0, 0, 10, 10})};
    enrich_mmc(c.backend, img, output);
    EXPECT_EQ(output.mmc_error, c.want);
    EXPECT_EQ(output.results[0].mmc.size(), 0U);
    EXPECT_EQ(output.results[0].ocr, "");
  }
}

TEST(EnrichMmc, AnEntryThatIsNoMappingStopsTheMergeThere) {
  const cv::Mat img(100, 200, CV_8UC3, cv::Scalar::all(0));
  ANPRResult output;
  output.results = {plate("A", 90, {0, 0, 10, 10}), plate("B", 90, {0, 0, 10, 10})};
  // Entries are merged in turn and the figures come after them. The first plate therefore keeps
  // its make, while the bad second entry stops the merge before mmc_model_sec is taken over.
  auto backend = answering({{"results", {{{"mmc_make", "VW"}}, "oops"}}, {"mmc_model_sec", 0.5}});
  enrich_mmc(backend, img, output);
  EXPECT_EQ(output.results[0].mmc["mmc_make"], "VW");
  EXPECT_EQ(output.mmc_error, "TypeError: MMC result entry is not a mapping");
  EXPECT_TRUE(output.mmc_figures.empty());
}

TEST(EnrichMmc, RunStepGivesTheBackendTheUnchangedPictureOnce) {
  const cv::Mat img = testing::coordinate_picture(300, 200);
  const testing::FixedDetector detector({{{10, 20, 70, 40}, 0.9}});
  const cv::Mat* seen = nullptr;
  ScriptedBackend backend([&seen, &img](const cv::Mat& bgr, const std::vector<MMCPlateQuery>&) {
    seen = &bgr;
    // The same data address means the back end sees the caller's own pixels and not a copy.
    EXPECT_EQ(bgr.data, img.data);
    return MMCEnrichResult{{"results", {{{"mmc_plate", "Q1"}, {"mmc_plate_conf", 0.5}}}}};
  });
  // With no text reader passed, the plate's text is empty, so the back end's text fills it and 0.5
  // becomes 50.0.
  const auto result = run_pipeline(&detector, nullptr, img, &backend);
  // Shows that the callback ran, since its own check would otherwise be skipped unnoticed.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(backend.calls, 1);
  EXPECT_EQ(result.results[0].ocr, "Q1");
  EXPECT_EQ(result.results[0].ocr_conf, 50.0);
}

}  // namespace
}  // namespace tavrin
