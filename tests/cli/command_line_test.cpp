// The tv-anpr command line as a user meets it: help, version, model information, usage
// errors with status 2, the implicit `read` for a first argument that looks like a path,
// and long options given by a prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"

namespace tavrin::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CommandLine, HelpAndVersionPrintToStandardOutputWithStatusZero) {
  const CliSandbox sandbox;
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"-h"}, {"--help"}}) {
    const RunResult result = sandbox.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("Tavrin ANPR CLI - License Plate Detection and Recognition\n"
                                       "Usage: tv-anpr [-h] [--version] "
                                       "{gpu-info,gpu-setup,model-info,version,mmc-setup,"
                                       "mmc-backend,mmc-uninstall,read,server} ..."));
    EXPECT_THAT(result.out, HasSubstr("Show version information"));
    // The command list names `read`, the command a new user needs first.
    EXPECT_THAT(result.out, ContainsRegex("\n +read +Read the plates in image files"));
    EXPECT_EQ(result.err, "");
  }
  const RunResult read_help = sandbox.run({"read", "--help"});
  EXPECT_EQ(read_help.status, 0);
  EXPECT_THAT(read_help.out, HasSubstr("Min confidence threshold (default: 0.5)"));

  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--version"}, {"version"}}) {
    const RunResult result = sandbox.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Tavrin ANPR CLI v4.0.0\n");
  }
}

TEST(CommandLine, ModelInfoPrintsTheFixedList) {
  const RunResult result = CliSandbox().run({"model-info"});
  EXPECT_EQ(result.status, 0);
  const std::string equals(55, '=');
  const std::string dashes(55, '-');
  EXPECT_EQ(result.out,
            "\nTavrin ANPR v4.0.0 \u2014 Model Info\n" + equals +
                "\n"
                "\n\u2605 V17 MODELS\n" +
                dashes +
                "\n"
                "\n  Detector (--detector-model):\n"
                "    \u2022 320p_fp32\n"
                "    \u2022 640p_fp32 (default)\n"
                "\n  OCR (--ocr-model):\n"
                "    \u2022 fp32 (default)\n"
                "    \u2022 int8\n"
                "\n  The models ship with the program and run offline: on first use they are\n"
                "  checked and copied into ~/.tavrin/anpr/ (or TAVRIN_ANPR_HOME).\n"
                "\n\nRegions (--region)\n" +
                dashes +
                "\n"
                "    eup      Europe+ (EU, ex-USSR, Asia, Africa, Oceania, UK)\n"
                "    na       North America (US, CA, MX)\n"
                "    kr       Korea\n"
                "    cn       China\n"
                "    jp       Japan\n"
                "    univ     Universal (default)\n"
                "  Also accepts 2-letter codes (de, us, au) or names (germany, korea)\n"
                "\n\nBackends (--backend)\n" +
                dashes +
                "\n"
                "    cpu        Default, all platforms\n"
                "    cuda       NVIDIA GPU (requires onnxruntime-gpu)\n"
                "    directml   Windows GPU (requires onnxruntime-directml)\n"
                "\n\nExamples\n" +
                dashes +
                "\n"
                "  tv-anpr photo.jpg\n"
                "  tv-anpr photo.jpg --region kr\n"
                "  tv-anpr photo.jpg --detector-model 320p_fp32 --ocr-model fp32\n"
                "  tv-anpr photo.jpg --backend cuda\n"
                "  tv-anpr *.jpg --json results.json\n");
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const CliSandbox sandbox;
  struct Case {
    std::vector<std::string> arguments;
    std::string usage;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"bogus"}, "Usage: tv-anpr [-h]", "bogus"},
      {{"--bogus"}, "Usage: tv-anpr [-h]", "--bogus"},
      {{"read"}, "Usage: tv-anpr read", "input is required"},
      {{"read", "a.jpg", "--backend", "gpu"}, "Usage: tv-anpr read", "--backend"},
      {{"read", "a.jpg", "--confidence", "high"}, "Usage: tv-anpr read", "--confidence"},
      {{"read", "a.jpg", "--ocr-version", "v16"}, "Usage: tv-anpr read", "--ocr-version"},
      {{"read", "a.jpg", "--o", "x"}, "Usage: tv-anpr read", "ambiguous option: --o"},
      {{"read", "a.jpg", "--region"}, "Usage: tv-anpr read", "--region"},
      {{"version", "extra"}, "Usage: tv-anpr version", "extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.problem);
    const RunResult result = sandbox.run(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.usage));
    EXPECT_THAT(result.err, HasSubstr("\ntv-anpr: error: "));
    EXPECT_THAT(result.err, HasSubstr(c.problem));
  }
}

TEST(CommandLine, FirstArgumentThatLooksLikeAPathIsRead) {
  const CliSandbox sandbox;
  std::filesystem::create_directories(sandbox.work() / "shots");
  write_file(sandbox.work() / "version", "");
  write_file(sandbox.work() / "read", "");

  // Dots, slashes, backslashes and asterisks make a path; nothing has to exist.
  for (const std::string input : {"photo.jpg", "a/b", "a\\b", "*.jpg"}) {
    const RunResult result = sandbox.run({input, "--json", "r.json"});
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.out, "Skip: " + input + "\nNo valid files\n");
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "r.json"));
  // An existing directory named without any of those characters.
  const RunResult directory = sandbox.run({"shots"});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.out, "No valid files\n");
  // An empty argument names the current directory.
  EXPECT_EQ(sandbox.run({""}).out, "No valid files\n");
  // Missing, it stays an unknown command.
  EXPECT_EQ(sandbox.run({"clips"}).status, 2);
  // Command words stay commands although a file of that name exists, unless they carry a dot.
  EXPECT_EQ(sandbox.run({"version"}).out, "Tavrin ANPR CLI v4.0.0\n");
  EXPECT_EQ(sandbox.run({"version.jpg"}).out, "Skip: version.jpg\nNo valid files\n");
  // "read" is no exempt word: with a file of that name it becomes the first input.
  EXPECT_EQ(sandbox.run({"read", "photo.jpg"}).out,
            "Skip: read\nSkip: photo.jpg\nNo valid files\n");
  // A later command word is an input, not a second command.
  std::filesystem::remove(sandbox.work() / "read");
  EXPECT_EQ(sandbox.run({"read", "model-info"}).out, "Skip: model-info\nNo valid files\n");
}

TEST(CommandLine, LongOptionsMayBeShortenedToAUniquePrefix) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  const RunResult result = sandbox.run({"scene.png", "--conf", "0.26", "--js=r.json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("| Conf: 0.26\nscene.png: No plates\n"));
  EXPECT_EQ(read_file(sandbox.work() / "r.json"), "[]");
}

}  // namespace
}  // namespace tavrin::testing
