/*
 * Checks the entry point that picks a reader generation. The first test calls the version check
 * alone, with a table of spellings and the exact refusal texts. The second builds whole readers
 * through tv_anpr_ocr from shipped test models, then removes the models to show that a bad version
 * is refused before loading starts.
 */
#include "recognition/reader_factory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "shipped_reader_models.hpp"

namespace tavrin {
namespace {

constexpr const char* kAccepted = "";

struct GenerationCase {
  // nullopt stands for a caller who names no version, which is accepted.
  std::optional<std::string> version;
  std::string message;  // kAccepted, or the ValueError's message
};

// Case and a missing "v" are forgiven, but blanks are not trimmed. The refusal repeats the version
// as it was written, so "V18" keeps its capital.
TEST(ReaderFactory, GenerationTable) {
  const std::string removed = kRemovedGenerationsMessage;
  const std::vector<GenerationCase> cases = {
      {"v17", kAccepted},
      {"V17", kAccepted},
      {"17", kAccepted},
      {"", kAccepted},
      {std::nullopt, kAccepted},
      {"v14", removed},
      {"14", removed},
      {"v15", removed},
      {"V15", removed},
      {"15", removed},
      {"v16", removed},
      {"16", removed},
      {"v18", "Invalid version: v18. Use 'v17'"},
      {"V18", "Invalid version: V18. Use 'v17'"},
      {" v17", "Invalid version:  v17. Use 'v17'"},
      {"v17 ", "Invalid version: v17 . Use 'v17'"},
      {"v 17", "Invalid version: v 17. Use 'v17'"},
      {"latest", "Invalid version: latest. Use 'v17'"},
  };
  for (const GenerationCase& c : cases) {
    // Just a label for failure output; the check itself receives the optional.
    const std::string shown = c.version.value_or("None");
    try {
      reader::detail::check_generation(c.version);
      // Reached when nothing was thrown, so a row that expects a refusal fails here.
      EXPECT_EQ(c.message, kAccepted) << "'" << shown << "' accepted";
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), c.message) << "'" << shown << "'";
    }
  }
}

TEST(ReaderFactory, BuildsAV17ReaderOrRefusesBeforeLoading) {
  const testing::ShippedReaderModels models;
  for (const std::optional<std::string>& version :
       {std::optional<std::string>("V17"), std::optional<std::string>("17"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    const auto reader = tv_anpr_ocr("v17_fp32", "de", version, "cpu");
    EXPECT_EQ(reader->current_region(), "eude");
    EXPECT_EQ(reader->predict(cv::Mat(8, 30, CV_8UC3, cv::Scalar(9, 9, 9))).text, "AB12");
  }

  // A refused generation costs no download: nothing is fetched into the home folder.
  const testing::ShippedReaderModels nothing_shipped(std::nullopt, std::nullopt);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW((void)tv_anpr_ocr("fp32", "de", "v16"), ValueError);
  EXPECT_THROW((void)tv_anpr_ocr("fp32", "de", "v18"), ValueError);
  // Reading the captured output also ends the capture, so this has to follow the refused calls.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The other errors are the constructor's.
  EXPECT_THROW((void)tv_anpr_ocr("fp16", "de"), ValueError);
  // Here the version passes, and the missing model files are what fails: RuntimeError instead of
  // ValueError.
  EXPECT_THROW((void)tv_anpr_ocr("fp32", "de"), RuntimeError);
}

}  // namespace
}  // namespace tavrin
