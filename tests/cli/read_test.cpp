// `tv-anpr read` end to end on fixture images, with the fixture detector (three fixed boxes)
// and reader ("ÜB12" at 25 for every plate) served as the shipped default models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_runner.hpp"
#include "recognition/image_files.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kThreePlates =
    "3 plates: \u00dcB12 (0.25), \u00dcB12 (0.25), \u00dcB12 (0.25)";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(Read, PrintsPlatesAndWritesTheResultsFileAsTheGoldenFile) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  const RunResult result =
      sandbox.run({"read", "scene.png", "--confidence", "0", "--json", "results.json"});
  EXPECT_EQ(result.status, 0);
  const std::string work = sandbox.work().string();
  EXPECT_EQ(result.out,
            "Processing 1 images | 640p_fp32/fp32 | Conf: 0.0\n"
            "scene.png: " +
                std::string(kThreePlates) +
                "\n"
                "\nResults saved to: " +
                work +
                "/results.json\n"
                "\nTotal: 3 plates from 1 images\n");
  const std::string golden = read_file(fixture("cli/read_results.golden.json"));
  EXPECT_EQ(read_file(sandbox.work() / "results.json"), replace_all(golden, "@WORK@", work));
}

// Installed on PATH, the program knows itself only by its bare name; it must still find the
// model runtime and the models shipped beside it.
TEST(Read, StartedByItsNameThroughPathFindsItsRuntime) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  const RunResult result = sandbox.run_through_path({"read", "scene.png", "--confidence", "0"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Total: 3 plates from 1 images"), std::string::npos) << result.out;
}

// The model runtime's own usage reporting stays off unless the user turns it on: no device
// id or event database in the user's home, no report log in /tmp.
TEST(Read, TheModelRuntimeWritesNoUsageReports) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  const auto user_home = sandbox.work() / "user-home";
  std::filesystem::create_directories(user_home);
  const auto result = sandbox.run({"read", "scene.png", "--confidence", "0"},
                                  {{"HOME", user_home.string()}, {"ORT_DISABLE_TELEMETRY", std::nullopt}});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(user_home / ".cache" / "Microsoft"));
  EXPECT_TRUE(std::filesystem::is_empty(user_home));
}

TEST(Read, ConfidenceFiltersPlatesByTheirTextConfidence) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  // Equal to the threshold passes; above it, nothing is kept and the file holds "[]".
  EXPECT_THAT(sandbox.run({"scene.png", "--confidence", "0.25"}).out, HasSubstr(kThreePlates));
  const RunResult none = sandbox.run({"scene.png", "--confidence", "1", "--json", "r.json"});
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(none.out, HasSubstr("| Conf: 1.0\nscene.png: No plates\n"));
  EXPECT_THAT(none.out, HasSubstr("\nTotal: 0 plates from 1 images\n"));
  EXPECT_EQ(read_file(sandbox.work() / "r.json"), "[]");
}

bool is_green(const cv::Mat& image, int x, int y) {
  return image.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 255, 0);
}

TEST(Read, AnnotatedCopyHasBoxesAtTheReportedCoordinatesAndLabels) {
  const CliSandbox sandbox;
  const auto scene = sandbox.add_scene("scene.png");
  const RunResult result =
      sandbox.run({"scene.png", "--confidence", "0", "--output", "annotated.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out,
              HasSubstr(std::string(kThreePlates) + "\n  \u2192 Saved: annotated.png\n"));

  const cv::Mat source = cv::imread(scene.string());
  const cv::Mat annotated = cv::imread((sandbox.work() / "annotated.png").string());
  ASSERT_EQ(annotated.size(), source.size());
  // Box 2 (180, 80, 220, 120): two-pixel outline inside the box (corners included), the
  // interior and the outside untouched.
  for (int y = 80; y <= 120; ++y) {
    EXPECT_TRUE(is_green(annotated, 180, y) && is_green(annotated, 181, y)) << y;
    EXPECT_TRUE(is_green(annotated, 220, y) && is_green(annotated, 219, y)) << y;
  }
  EXPECT_TRUE(is_green(annotated, 200, 120) && is_green(annotated, 200, 119));
  EXPECT_EQ(annotated.at<cv::Vec3b>(100, 221), source.at<cv::Vec3b>(100, 221));
  EXPECT_EQ(annotated.at<cv::Vec3b>(100, 182), source.at<cv::Vec3b>(100, 182));
  EXPECT_EQ(annotated.at<cv::Vec3b>(100, 200), source.at<cv::Vec3b>(100, 200));
  // Its label sits above it: background down to 5 pixels above the box, then the box.
  EXPECT_TRUE(is_green(annotated, 180, 75));
  EXPECT_EQ(annotated.at<cv::Vec3b>(77, 180), source.at<cv::Vec3b>(77, 180));
  // Box 3 (20, 10, 60, 30) has no room above: its label lies inside, below the top edge.
  EXPECT_TRUE(is_green(annotated, 22, 15));
  EXPECT_EQ(annotated.at<cv::Vec3b>(5, 80), source.at<cv::Vec3b>(5, 80));
  // Black label text is drawn on the backgrounds.
  cv::Mat label_area = annotated(cv::Rect(180, 55, 80, 20));
  EXPECT_GT(cv::countNonZero(label_area.reshape(1) == 0), 0);

  // With no plate kept the copy is the unmarked picture.
  EXPECT_EQ(sandbox.run({"scene.png", "--output", "plain.png"}).status, 0);
  const cv::Mat plain = cv::imread((sandbox.work() / "plain.png").string());
  EXPECT_EQ(cv::norm(plain, source, cv::NORM_INF), 0);
}

TEST(Read, SeveralImagesNameTheirCopiesAfterTheOutputOption) {
  const CliSandbox sandbox;
  sandbox.add_scene("a.png");
  sandbox.add_scene("b.png");
  std::filesystem::create_directories(sandbox.work() / "outdir");
  std::filesystem::create_directories(sandbox.work() / "out");

  EXPECT_EQ(sandbox.run({"a.png", "b.png", "--output", "outdir"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(sandbox.work() / "outdir/detected_a.png"));
  EXPECT_TRUE(std::filesystem::exists(sandbox.work() / "outdir/detected_b.png"));

  const RunResult beside = sandbox.run({"a.png", "b.png", "--output", "out/result.jpg"});
  EXPECT_THAT(beside.out, HasSubstr("  \u2192 Saved: detected_a.jpg\n"));
  EXPECT_FALSE(cv::imread((sandbox.work() / "out/detected_b.jpg").string()).empty());

  // Two images of one name keep both copies; the second takes the next free name.
  sandbox.add_scene("left/x.png");
  sandbox.add_scene("right/x.png");
  const RunResult same_name = sandbox.run({"left/x.png", "right/x.png", "--output", "outdir"});
  EXPECT_THAT(same_name.out, HasSubstr("  \u2192 Saved: detected_x.png\n"));
  EXPECT_THAT(same_name.out, HasSubstr("  \u2192 Saved: detected_x_2.png\n"));
  EXPECT_TRUE(std::filesystem::exists(sandbox.work() / "outdir/detected_x.png"));
  EXPECT_TRUE(std::filesystem::exists(sandbox.work() / "outdir/detected_x_2.png"));

  // Without an extension every save fails on standard error and the run ends in failure;
  // the plates still count.
  const RunResult failed = sandbox.run({"a.png", "b.png", "--conf", "0", "--output", "result"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out,
              HasSubstr("b.png: " + std::string(kThreePlates) +
                        "\n\nTotal: 6 plates from 2 images\n"));
  EXPECT_THAT(failed.err, HasSubstr("Error: Could not save the annotated image detected_b: "
                                    "unknown file extension: \n"));

  // One image and an existing directory: the directory itself is the destination and fails.
  const RunResult directory = sandbox.run({"a.png", "--output", "outdir"});
  EXPECT_EQ(directory.status, 1);
  EXPECT_THAT(directory.err, HasSubstr("Error: Could not save the annotated image "));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.work() / "outdir"));
}

TEST(Read, BadInputsAreReportedAndTheRunGoesOn) {
  const CliSandbox sandbox;
  sandbox.add_scene("good.png");
  write_file(sandbox.work() / "notes.txt", "not an image");
  write_file(sandbox.work() / "broken.jpg", "not a JPEG either");
  std::filesystem::create_directories(sandbox.work() / "empty");

  const RunResult nothing =
      sandbox.run({"read", "missing.jpg", "notes.txt", "empty", "--json", "r.json"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "Skip: missing.jpg\nSkip: notes.txt\nNo valid files\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "r.json"));

  const RunResult mixed =
      sandbox.run({"read", "broken.jpg", "missing.jpg", "good.png", "--confidence", "0"});
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(mixed.out,
            "Skip: missing.jpg\n"
            "Processing 2 images | 640p_fp32/fp32 | Conf: 0.0\n"
            "broken.jpg: Error: Failed to load image\n"
            "good.png: " +
                std::string(kThreePlates) +
                "\n"
                "\nTotal: 3 plates from 2 images\n");

  // A results file that cannot be written is an error on standard error and a failed run.
  const RunResult no_json = sandbox.run({"good.png", "--json", "nowhere/r.json"});
  EXPECT_EQ(no_json.status, 1);
  EXPECT_THAT(no_json.out, HasSubstr("No plates\n\nTotal: 0 plates from 1 images\n"));
  EXPECT_EQ(no_json.err, "Error: Failed to save JSON results to " +
                             (sandbox.work() / "nowhere/r.json").string() +
                             ": No such file or directory\n");
}

TEST(Read, NamesThatAreNoUtf8OrHoldControlsLoseNoResults) {
  const CliSandbox sandbox;
  sandbox.add_scene("shots/good.png");
  sandbox.add_scene("shots/\xff\xfe.png");
  sandbox.add_scene("shots/esc\x1b[31m.png");
  const RunResult result =
      sandbox.run({"shots", "missing\x1b.jpg", "--confidence", "0", "--json", "r.json"});
  EXPECT_EQ(result.status, 0);
  // Printed names carry no raw control character; the results file holds every plate.
  EXPECT_THAT(result.out, HasSubstr("Skip: missing\\x1b.jpg\n"));
  EXPECT_THAT(result.out, HasSubstr("esc\\x1b[31m.png: " + std::string(kThreePlates)));
  EXPECT_THAT(result.out, HasSubstr("\\xff\\xfe.png: " + std::string(kThreePlates)));
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_THAT(result.out, HasSubstr("\nTotal: 9 plates from 3 images\n"));

  const auto plates = nlohmann::json::parse(read_file(sandbox.work() / "r.json"));
  ASSERT_EQ(plates.size(), 9U);
  const std::string shots = (sandbox.work() / "shots").string();
  EXPECT_EQ(plates[0]["filename"], shots + "/esc\x1b[31m.png");
  EXPECT_EQ(plates[3]["filename"], shots + "/good.png");
  EXPECT_EQ(plates[6]["filename"], shots + "/\\xff\\xfe.png");
}

TEST(Read, ModelOrRegionTheLibraryRefusesFailsEveryImage) {
  const CliSandbox sandbox;
  sandbox.add_scene("a.png");
  sandbox.add_scene("b.png");
  const RunResult region = sandbox.run({"a.png", "b.png", "--region", "atlantis"});
  EXPECT_EQ(region.status, 0);
  const std::string refused = "Error: Unsupported region 'atlantis'.";
  EXPECT_THAT(region.out, HasSubstr("a.png: " + refused));
  EXPECT_THAT(region.out, HasSubstr("b.png: " + refused));
  EXPECT_THAT(region.out, HasSubstr("\nTotal: 0 plates from 2 images\n"));

  const RunResult model = sandbox.run({"a.png", "--detector-model", "1080p_fp32"});
  EXPECT_EQ(model.status, 0);
  EXPECT_THAT(model.out, HasSubstr("a.png: Error: Invalid model: 1080p_fp32\n"));
}

TEST(Read, DirectoriesGiveTheirImagesInLowerOrUpperCaseExtensions) {
  const CliSandbox sandbox;
  sandbox.add_scene("shots/a.png");
  sandbox.add_scene("shots/b.PNG");
  sandbox.add_scene("shots/c.Png");
  sandbox.add_scene("shots/deeper/d.png");
  sandbox.add_scene("CAR.PNG");
  write_file(sandbox.work() / "shots/notes.txt", "");
  const RunResult result = sandbox.run({"shots", "CAR.PNG", "--confidence", "0.9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Processing 3 images | 640p_fp32/fp32 | Conf: 0.9\n"
            "a.png: No plates\n"
            "b.PNG: No plates\n"
            "CAR.PNG: No plates\n"
            "\nTotal: 0 plates from 3 images\n");
}

TEST(Read, SpecialFilesBombsAndDamagedImagesNeitherHangNorStopTheRun) {
  const CliSandbox sandbox;
  const auto scene = sandbox.add_scene("shots/good.png");
  const auto shots = sandbox.work() / "shots";
  ASSERT_EQ(mkfifo((shots / "fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", shots / "zero.jpg");
  write_file(shots / "bomb.png", png_bomb(32768, 32768));
  write_file(shots / "cut.jpg", cut_jpeg(cv::imread(scene.string())));

  const RunResult result = sandbox.run({"shots", "--confidence", "0", "--json", "r.json"});
  EXPECT_EQ(result.status, 0);
  const std::string not_regular = "Error: Failed to load image: not a regular file\n";
  EXPECT_EQ(result.out,
            "Processing 5 images | 640p_fp32/fp32 | Conf: 0.0\n"
            "cut.jpg: " + std::string(kThreePlates) + " (image data damaged)\n"
            "fifo.jpg: " + not_regular +
            "zero.jpg: " + not_regular +
            "bomb.png: Error: Failed to load image: 32768x32768 pixels is more than the limit of "
            "178956970 pixels\n"
            "good.png: " + std::string(kThreePlates) + "\n"
            "\nResults saved to: " + (sandbox.work() / "r.json").string() + "\n"
            "\nTotal: 6 plates from 5 images\n");
}

TEST(Read, InterruptCancelsTheRunWithStatusOne) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  // Opening a FIFO for writing blocks until a reader comes, which holds the run while it
  // writes the annotated copy.
  ASSERT_EQ(mkfifo((sandbox.work() / "copy.png").c_str(), 0600), 0);
  const auto process = sandbox.start({"scene.png", "--output", "copy.png", "--json", "r.json"});
  ASSERT_TRUE(process->wait_for_output("scene.png: No plates\n"));
  process->send(SIGINT);
  const RunResult result = process->finish();
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, ::testing::EndsWith("scene.png: No plates\n\nOperation cancelled.\n"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "r.json"));
}

}  // namespace
}  // namespace tavrin::testing
