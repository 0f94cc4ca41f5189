// The shared text forms against the table written by fixtures/text_forms/make_cases.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/json_text.hpp"
#include "core/timestamp.hpp"

namespace tavrin {
namespace {

// Parsed on the first call and kept for the process as a local static. The ordered type keeps
// object keys in file order, on which the expected text can depend. The reference is const, so
// operator[] cannot add a missing key: every section asked for below must be in the table.
const nlohmann::ordered_json& cases() {
  static const nlohmann::ordered_json table = [] {
    std::ifstream in(std::string(TAVRIN_FIXTURE_DIR) + "/text_forms/cases.json");
    return nlohmann::ordered_json::parse(in);
  }();
  return table;
}

// strtod also reads hexadecimal floats, such as 0x1.8p+1 for 3.0. They name a double exactly, so
// no decimal rounding comes between the table and the value under test.
double from_hex(const nlohmann::ordered_json& text) {
  return std::strtod(text.get<std::string>().c_str(), nullptr);
}

TEST(FloatRepr, MatchesTheReferenceTable) {
  for (const auto& c : cases()["float_repr"]) {
    EXPECT_EQ(float_repr(from_hex(c["hex"])), c["text"].get<std::string>()) << c["hex"];
  }
  EXPECT_EQ(float_repr(std::nan("")), "nan");
  EXPECT_EQ(float_repr(-HUGE_VAL), "-inf");
}

TEST(RoundTo, MatchesTheReferenceTable) {
  for (const auto& c : cases()["round"]) {
    const double value = from_hex(c["hex"]);
    const int ndigits = c["ndigits"].get<int>();
    // Compared without a tolerance: a result that is off by the last bit fails.
    EXPECT_EQ(round_to(value, ndigits), from_hex(c["result_hex"])) << c["hex"] << " " << ndigits;
  }
}

TEST(JsonText, WritesTheStoredForm) {
  for (const auto& c : cases()["json"]) {
    EXPECT_EQ(to_json_text(c["value"]), c["text"].get<std::string>());
  }
}

TEST(JsonText, WritesTheCompactAndIndentedHttpForms) {
  for (const auto& c : cases()["json_compact"]) {
    EXPECT_EQ(to_json_text(c["value"], kCompactJsonStyle), c["text"].get<std::string>());
  }
  for (const auto& c : cases()["json_indented"]) {
    EXPECT_EQ(to_json_text(c["value"], kIndentedJsonStyle), c["text"].get<std::string>());
  }
  // JSON has no NaN or infinity, so both HTTP styles must throw instead of writing a word that a
  // strict parser would refuse.
  EXPECT_THROW((void)to_json_text(nlohmann::ordered_json{std::nan("")}, kCompactJsonStyle),
               ValueError);
  EXPECT_THROW((void)to_json_text(nlohmann::ordered_json{HUGE_VAL}, kIndentedJsonStyle),
               ValueError);
}

TEST(JsonText, ReadsBackWhatItWrites) {
  for (const auto& c : cases()["json"]) {
    EXPECT_EQ(parse_json_text(c["text"].get<std::string>()), c["value"]);
  }
  // The comparison is on text, not on parsed values, because a NaN never equals itself.
  for (const auto& text : cases()["json_roundtrip"]) {
    EXPECT_EQ(to_json_text(parse_json_text(text.get<std::string>())), text.get<std::string>());
  }
}

TEST(JsonText, NonStandardWordsInsideStringsStayText) {
  // Quoted and bare words stand side by side: swapping NaN in the raw text without tracking the
  // quotes would spoil the first two elements.
  const auto value = parse_json_text(R"(["NaN", "-Infinity", null, NaN, "null"])");
  EXPECT_EQ(value[0], "NaN");
  EXPECT_EQ(value[1], "-Infinity");
  EXPECT_TRUE(value[2].is_null());
  EXPECT_TRUE(std::isnan(value[3].get<double>()));
  EXPECT_EQ(value[4], "null");
}

TEST(JsonText, RejectsBadInputWithValueError) {
  EXPECT_THROW((void)parse_json_text("{not json"), ValueError);
  EXPECT_THROW((void)parse_json_text(""), ValueError);
  EXPECT_THROW((void)to_json_text(nlohmann::ordered_json("\xff\xfe")), ValueError);
  EXPECT_THROW((void)to_json_text(nlohmann::ordered_json("\xed\xa0\x80")),
               ValueError);  // surrogate
}

TEST(LocalIsoTimestamp, MatchesTheReferenceTableInEachZone) {
  const char* saved = std::getenv("TZ");
  // The text is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved_tz = saved != nullptr ? saved : "";
  for (const auto& c : cases()["timestamps"]) {
    setenv("TZ", c["tz"].get<std::string>().c_str(), 1);
    // The C library need not notice a changed TZ by itself; tzset makes it read the variable
    // again.
    tzset();
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::seconds(c["seconds"].get<long long>()) +
        std::chrono::microseconds(c["micros"].get<long long>()));
    EXPECT_EQ(local_iso_timestamp(when), c["text"].get<std::string>()) << c["tz"];
  }
  // Here the old pointer is only compared with null, and the text comes from the copy. A TZ that
  // was unset must be unset again, or the last zone of the table would leak into later tests in
  // this process.
  if (saved != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace tavrin
