// The number forms and text escapes of the results file and the plate labels: the
// library's 0..100 confidences become 0..1 numbers, small ones included.
#include "cli/results_file.hpp"

#include <gtest/gtest.h>

#include "cli/plate_record.hpp"

namespace tavrin::cli {
namespace {

// Passes raw JSON confidences through scaled_confidence into a PlateRecord, then compares the
// complete text from results_file_text with literal strings, so a changed indent, key order or
// number form fails.
TEST(ResultsFile, ConfidencesKeepTheirNumberForm) {
  struct Case {
    nlohmann::ordered_json library_value;
    std::string json_text;
    std::string label;
  };
  // 97 becomes 0.97, while 100 and 0 keep a decimal point as 1.0 and 0.0. The text "x" is no
  // number and gives the integer 0. Labels round to two places: 55.5 is 0.555 in the file but 0.56
  // in the label.
  const std::vector<Case> cases = {
      {97, "0.97", "P (0.97)"},   {100, "1.0", "P (1.00)"}, {1, "0.01", "P (0.01)"},
      {0, "0.0", "P (0.00)"},     {0.0, "0.0", "P (0.00)"}, {55.5, "0.555", "P (0.56)"},
      {0.5, "0.005", "P (0.01)"}, {"x", "0", "P (0.00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library_value.dump());
    // With no filename set, the expected object has no "filename" key.
    PlateRecord plate{"P",
                      scaled_confidence(c.library_value),
                      {1, 2, 3, 4},
                      scaled_confidence(c.library_value),
                      std::nullopt};
    EXPECT_EQ(plate_label(plate), c.label);
    EXPECT_EQ(results_file_text({plate}),
              "[\n  {\n    \"ocr_text\": \"P\",\n    \"ocr_conf\": " + c.json_text +
                  ",\n    \"bbox\": [\n      1,\n      2,\n      3,\n      4\n    ],\n"
                  "    \"bbox_conf\": " +
                  c.json_text + "\n  }\n]");
  }
}

TEST(ResultsFile, EscapesTextOutsideAsciiAndWritesEmptyListsOnOneLine) {
  // U+1F697 lies above U+FFFF, so its JSON escape is the surrogate pair d83d, de97.
  const PlateRecord plate{"\uc11c\uc6b8 \"12\"\U0001F697", 0.5, {}, 0, "/p/\u00e9.jpg"};
  EXPECT_EQ(results_file_text({plate}),
            "[\n  {\n    \"ocr_text\": \"\\uc11c\\uc6b8 \\\"12\\\"\\ud83d\\ude97\",\n"
            "    \"ocr_conf\": 0.5,\n    \"bbox\": [],\n    \"bbox_conf\": 0,\n"
            "    \"filename\": \"/p/\\u00e9.jpg\"\n  }\n]");
  EXPECT_EQ(results_file_text({}), "[]");
}

}  // namespace
}  // namespace tavrin::cli
