/*
 * Checks which reader configurations are accepted and how the others are refused. The tests take a
 * good fixture, as raw text or as a parsed document that is altered and dumped back to text, and
 * hand it to parse_reader_config. Missing or ill-formed entries must end in RuntimeError with one
 * fixed message, while JSON syntax errors and text that is no number must end in ValueError with
 * their own wording. The last test goes through load_reader_config, which takes a path instead of
 * text.
 */
#include "recognition/reader_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tavrin::reader {
namespace {

using Json = nlohmann::ordered_json;

// The macro is wrapped in std::string so that + joins the paths. A file that does not open gives
// empty text, which the JSON parser then rejects.
std::string fixture_text() {
  std::ifstream in(std::string(TAVRIN_FIXTURE_DIR) + "/reader/reader_config.json");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parses anew on each call, so a test can alter its document without changing what the next caller
// gets.
Json fixture() { return Json::parse(fixture_text()); }

TEST(ReaderConfig, ReadsTheFixture) {
  const ReaderConfig config = parse_reader_config(fixture_text());
  EXPECT_EQ(config.vocab.size(), 18U);
  EXPECT_EQ(config.vocab.back(), "\u00dc");
  EXPECT_EQ(config.input_height, 16);
  EXPECT_EQ(config.input_width, 48);
  EXPECT_EQ(config.max_seq_length, 6);
  EXPECT_EQ(config.mean, (std::vector<float>{0.5F, 0.5F, 0.5F}));
  EXPECT_EQ(config.national_mappings.begin().key(), "de");  // file order kept
  EXPECT_EQ(config.raw.at("comment"), "test fixture");      // other keys kept
}

struct Broken {
  const char* name;
  // Puts one defect into an otherwise good document, in place.
  std::function<void(Json&)> change;
};

TEST(ReaderConfig, RefusesShortcomingsAsLoadFailure) {
  const std::vector<Broken> cases = {
      {"no vocab", [](Json& c) { c.erase("vocab"); }},
      {"no national_mappings", [](Json& c) { c.erase("national_mappings"); }},
      {"no mean (kept, never applied)", [](Json& c) { c.erase("mean"); }},
      {"no std", [](Json& c) { c.erase("std"); }},
      {"no input_size", [](Json& c) { c.erase("input_size"); }},
      {"no max_seq_length", [](Json& c) { c.erase("max_seq_length"); }},
      {"top level not an object",
       [](Json& c) {
         c = Json::array({1, 2});
       }},
      {"vocab not an array", [](Json& c) { c["vocab"] = "ABC"; }},
      {"vocab entry not text", [](Json& c) { c["vocab"][4] = 4; }},
      {"national_mappings not an object", [](Json& c) { c["national_mappings"] = Json::array(); }},
      {"mapping value not a list", [](Json& c) { c["national_mappings"]["de"] = 4; }},
      {"negative index", [](Json& c) { c["national_mappings"]["de"][0] = -1; }},
      {"fractional index", [](Json& c) { c["national_mappings"]["de"][0] = 4.5; }},
      {"index as text", [](Json& c) { c["national_mappings"]["de"][0] = "4"; }},
      {"index beyond 32 bits", [](Json& c) { c["national_mappings"]["de"][0] = 1ULL << 40; }},
      {"mean not an array", [](Json& c) { c["mean"] = 0.5; }},
      {"mean entry null", [](Json& c) { c["mean"][0] = nullptr; }},
      {"input_size of one entry", [](Json& c) { c["input_size"] = {16}; }},
      {"input_size of three entries",
       [](Json& c) {
         c["input_size"] = {16, 48, 3};
       }},
      {"input_size zero", [](Json& c) { c["input_size"][1] = 0; }},
      {"input_size negative", [](Json& c) { c["input_size"][0] = -16; }},
      {"input_size fractional", [](Json& c) { c["input_size"][0] = 16.5; }},
      {"input_size as text", [](Json& c) { c["input_size"][0] = "16"; }},
      {"max_seq_length fractional", [](Json& c) { c["max_seq_length"] = 6.5; }},
      {"max_seq_length beyond 32 bits", [](Json& c) { c["max_seq_length"] = 1LL << 31; }},
  };
  for (const Broken& c : cases) {
    // A fresh copy for each case: the defects must not pile up, or an earlier one could cause the
    // refusal credited to a later one.
    Json config = fixture();
    c.change(config);
    try {
      (void)parse_reader_config(config.dump());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "Load failed (rv17)") << c.name;
    }
  }
}

TEST(ReaderConfig, ParserAndConverterMessagesAreValueErrors) {
  const auto message_of = [](const std::string& text) -> std::string {
    try {
      (void)parse_reader_config(text);
    } catch (const ValueError& error) {
      return error.what();
    }
    return "accepted";
  };
  // The column counts from 1: the bracket is character 11 and the stray comma character 12.
  EXPECT_EQ(message_of("{\"vocab\": [,]}"),
            "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error "
            "while parsing value - unexpected ','; expected '[', '{', or a literal");
  // The byte 0xFF occurs in no valid UTF-8 text. Just a fragment is compared, so the rest of the
  // parser's wording is left open.
  EXPECT_NE(message_of("{\"vocab\": [\"\xff\"]}").find("ill-formed UTF-8"), std::string::npos);

  Json config = fixture();
  config["std"][1] = "wide";
  EXPECT_EQ(message_of(config.dump()), "could not convert string to float: 'wide'");
  config["std"][1] = " 0.25 ";  // text that reads as a number converts
  // 0.25 is exact in binary, so comparing floats with == is sound here.
  EXPECT_EQ(parse_reader_config(config.dump()).std[1], 0.25F);
}

TEST(ReaderConfig, UnreadableFileIsALoadFailure) {
  EXPECT_THROW((void)load_reader_config("/nonexistent/reader_config.json"), RuntimeError);
  const ReaderConfig config =
      load_reader_config(std::string(TAVRIN_FIXTURE_DIR) + "/reader/reader_config.json");
  EXPECT_EQ(config.vocab.front(), "<pad>");
}

}  // namespace
}  // namespace tavrin::reader
