/*
 * Checks which detections a plate search returns, how its text patterns are built and which rows a
 * cleanup keeps. The fixture stores seven rows whose ids rise with their time stamps, so an
 * expected result is simply a list of ids, newest first. Searches go through ids(), which reduces
 * the records to those numbers; the pattern helpers are also called directly. Rows added by single
 * tests carry later stamps than the fixture's and therefore come first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "store/anpr_database.hpp"
#include "store/plate_text_match.hpp"
#include "store/search_pattern.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using testing::StoreTest;

// The cases below name only the filters they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Seven recognitions with fixed time stamps, oldest first; ids 1..7.
class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<ANPRDatabase>(db_file());
    add({"AB123"}, {95}, "2024-05-01T08:00:00");
    // Row 2 has two plates with confidences on either side of 70, and row 3 below has none; the
    // confidence cases depend on both.
    add({"XY-999", "CD456"}, {40, 70}, "2024-05-01T12:00:00.5");
    add({}, json::array(), "2024-05-02T00:00:00");
    // Hangul, Han and kana plate texts.
    add({"\xea\xb0\x80\xeb\x82\x98 1234"}, {88}, "2024-05-02T09:00:00");
    // The literal is split because a \x escape takes in every hex digit that follows: the A and
    // the digits after it would otherwise be read as part of the escape.
    add({"\xe4\xba\xac"
         "A12345"},
        {60}, "2024-05-02T10:00:00");
    add({"\xe3\x81\x82 12-34"}, {99}, "2024-05-03T10:00:00");
    // This plate contains the wildcard characters themselves.
    add({"A_B%1"}, {30}, "2024-05-04T10:00:00");
    // The nation is stored after the colour and begins with Redd, which lets a colour search for
    // red match a white car.
    json toyota = {{"mmc_make", "Toyota"},
                   {"mmc_color", "white"},
                   {"mmc_type", "sedan"},
                   {"mmc_plate_nation", "Reddington"}};
    json skoda = {{"mmc_make", "\xc5\xa0koda"}, {"mmc_color", "Dark RED"}};
    json bmw = {{"mmc_make", "BMW"}, {"mmc_vehicle_side", "rear"}};
    // Ids 1 and 2 are the first two rows added above, so a change in the order of the adds would
    // attach these details to other rows.
    db_->update_mmc_data(1, {{"meta", json::object()}, {"per_plate", json::array({toyota})}});
    db_->update_mmc_data(2, {{"meta", json::object()}, {"per_plate", json::array({skoda, bmw})}});
  }

  void add(const std::vector<std::string>& plates, const json& confidences,
           const std::string& timestamp) {
    // Builds one box per plate, so a row without plates gets an empty list.
    json boxes = json::array();
    for (std::size_t i = 0; i < plates.size(); ++i) boxes.push_back({1, 2, 3, 4});
    const auto id = db_->add_detection(plates, confidences, boxes, 0.1, 0.05, 0.05);
    exec("UPDATE detections SET timestamp = '" + timestamp + "' WHERE id = " + std::to_string(id));
  }

  std::vector<std::int64_t> ids(const PlateSearch& search) const {
    std::vector<std::int64_t> out;
    for (const auto& record : db_->search_plates(search)) out.push_back(record.id);
    return out;
  }

  std::unique_ptr<ANPRDatabase> db_;
};

TEST_F(SearchTest, FiltersCombinePatternsDatesConfidenceAndPaging) {
  // The text in what is printed on failure to identify the case.
  struct Case {
    const char* what;
    PlateSearch search;
    std::vector<std::int64_t> expected;
  };
  // A row passes the confidence filter when one of its plates reaches the minimum, so row 2 with
  // 40 and 70 passes at 70. Rows without plates are dropped before paging, the comparison itself
  // comes after it. With limit 3 the page is 7, 6, 5 with confidences 30, 99 and 60, and only 6
  // remains. With offset 3 the page is 4, 2, 1, since row 3 takes up no place.
  const std::vector<Case> cases{
      {"no filter: newest first", {}, {7, 6, 5, 4, 3, 2, 1}},
      {"lower-case query", {.query = "ab1"}, {1}},
      {"underscore matches one character", {.query = "ab_23"}, {1}},
      {"percent matches any run", {.query = "XY%99"}, {2}},
      {"within one plate text", {.query = "XY%456"}, {}},
      {"wildcards in the stored text are matched by themselves too", {.query = "A_B%1"}, {7}},
      // The list's own punctuation is not part of any plate text.
      {"the separator between two texts", {.query = "\", \""}, {}},
      {"a quote after a plate text", {.query = "9\""}, {}},
      {"Hangul", {.query = "\xea\xb0\x80\xeb\x82\x98"}, {4}},
      {"Han, with ASCII after it",
       {.query = "\xe4\xba\xac"
                 "a1"},
       {5}},
      {"kana", {.query = "\xe3\x81\x82 12"}, {6}},
      {"date from a bare day takes it in", {.date_from = "2024-05-02"}, {7, 6, 5, 4, 3}},
      {"date to a bare day leaves it out", {.date_to = "2024-05-02"}, {2, 1}},
      {"both dates, to an exact stamp",
       {.date_from = "2024-05-01T12", .date_to = "2024-05-02T09:00:00"},
       {4, 3, 2}},
      {"empty dates filter nothing", {.date_from = "", .date_to = ""}, {7, 6, 5, 4, 3, 2, 1}},
      {"min confidence drops plateless rows and low confidences",
       {.min_confidence = 70},
       {6, 4, 2, 1}},
      {"min confidence below zero filters nothing", {.min_confidence = -1}, {7, 6, 5, 4, 3, 2, 1}},
      {"confidence filter runs after the page", {.min_confidence = 70, .limit = 3}, {6}},
      {"offset counts before the confidence filter",
       {.min_confidence = 70, .limit = 3, .offset = 3},
       {4, 2, 1}},
      {"limit and offset", {.limit = 2, .offset = 1}, {6, 5}},
      {"limit zero", {.limit = 0}, {}},
      {"negative limit and offset", {.limit = -1, .offset = -3}, {7, 6, 5, 4, 3, 2, 1}},
      {"make", {.mmc_make = "toyota"}, {1}},
      // Row 1's colour is white: its "red" comes from a later field.
      {"colour anywhere after the key, any case", {.mmc_color = "red"}, {2, 1}},
      {"nation", {.mmc_nation = "redd"}, {1}},
      {"side", {.mmc_side = "rear"}, {2}},
      {"type and make together", {.mmc_make = "toy", .mmc_type = "sedan"}, {1}},
      {"model key absent", {.mmc_model = "a"}, {}},
      {"non-ASCII make", {.mmc_make = "\xc5\xa0kod"}, {2}},
      {"plate and make together", {.query = "CD", .mmc_make = "bmw"}, {2}},
      {"quote in a text cannot break out of the statement",
       {.query = "'; DROP TABLE detections; --"},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.search), c.expected) << c.what;
  // The count also shows that the query containing DROP TABLE was handled as plain text.
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{7}});
}

TEST_F(SearchTest, DefaultPageIsTheHundredNewest) {
  // Row i is stamped i seconds after midnight, later than the fixture's rows. The newest hundred
  // are therefore i = 120 down to 21, which is 00:02:00 down to 00:00:21.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO detections (timestamp, num_plates, plates, confidences) "
      "SELECT printf('2025-01-01T00:%02d:%02d', i / 60, i % 60), 1, '[\"N\"]', '[50]' FROM n");
  const auto records = db_->search_plates();
  ASSERT_EQ(records.size(), 100U);
  EXPECT_EQ(records.front().timestamp, "2025-01-01T00:02:00");
  EXPECT_EQ(records.back().timestamp, "2025-01-01T00:00:21");
}

TEST(SearchPattern, NonAsciiIsMatchedInItsStoredEscapedForm) {
  EXPECT_EQ(store::detail::stored_text_form("AB \xea\xb0\x80-1"), "AB \\uac00-1");
  // A character beyond U+FFFF is stored as two escapes: U+1F697 becomes the surrogate pair d83d
  // and de97.
  EXPECT_EQ(store::detail::stored_text_form("\xf0\x9f\x9a\x97"), "\\ud83d\\ude97");
  // The key is matched with its quotes, and the % after it lets the value stand anywhere later in
  // the text, even in another field.
  EXPECT_EQ(store::detail::keyed_value_pattern("mmc_color", "red"), "%\"mmc_color\"%red%");
  EXPECT_THROW((void)store::detail::stored_text_form("A\xff"), ValueError);
}

TEST_F(SearchTest, PlateQueryMatchesThePlateTextsNotTheirStoredForm) {
  // In the stored list this quote is preceded by a backslash, as is the backslash in the next row.
  // A query must find both plates by their plain text.
  add({"Q\"T"}, {90}, "2024-06-01T00:00:00");                   // 8
  add({"X\\Y"}, {90}, "2024-06-02T00:00:00");                   // 9
  add({"\xc3\x84\xc3\x96\xc3\x9c-1"}, {90}, "2024-06-03T00:00:00");  // 10: ÄÖÜ-1
  exec("INSERT INTO detections (timestamp, plates) VALUES ('2024-06-04', 'RAW77')");  // 11
  exec("INSERT INTO detections (timestamp, plates) VALUES ('2024-06-05', NULL)");     // 12
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"Q\"T", {8}},
      {"X\\Y", {9}},
      {"\"", {8}},
      {"\\", {9}},
      {"u4eac", {}},  // the stored escape of 京 is no plate text
      {"\xc3\xa4\xc3\xb6\xc3\xbc", {10}},  // äöü finds ÄÖÜ
      {"\xc3\x84\xc3\x96\xc3\x9c-_", {10}},
      {"raw7", {11}},  // a stored text that is no JSON list counts as one plate text
      {"%", {11, 10, 9, 8, 7, 6, 5, 4, 2, 1}},
  };
  for (const auto& [query, expected] : cases) {
    // A limit of -1 lifts the page size, so the result depends on the query alone.
    EXPECT_EQ(ids({.query = query, .limit = -1}), expected) << query;
  }
  EXPECT_THROW((void)db_->search_plates({.query = "A\xff"}), ValueError);
  // Letters are lowered beyond ASCII as well, so Ä becomes ä. The wildcards _ and % stay active,
  // and the quote is not escaped.
  EXPECT_EQ(store::detail::plate_search_pattern("a\"_%\xc3\x84"), "%a\"_%\xc3\xa4%");
}

TEST_F(SearchTest, CleanupKeepsTheNewestRows) {
  // Keeping exactly as many rows as exist, or more, removes nothing, and neither does a negative
  // number. Zero, in contrast, empties the table.
  db_->cleanup_old(7);
  db_->cleanup_old(100);
  db_->cleanup_old(-1);
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{7}});
  db_->cleanup_old(3);
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{7, 6, 5}));
  db_->cleanup_old(0);
  EXPECT_EQ(ids({}), std::vector<std::int64_t>{});
}

TEST_F(SearchTest, CleanupWithTheDefaultKeepsAThousand) {
  // Row i is stamped i minutes after midnight. Of the 1107 rows the newest 1000 are i = 101 to
  // 1100, and minute 101 is 01:41. The fixture's seven older rows go as well.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
      "INSERT INTO detections (timestamp, plates) "
      "SELECT printf('2026-01-01T%02d:%02d:00', i / 60, i % 60), '[\"N\"]' FROM n");
  db_->cleanup_old();
  EXPECT_EQ(single_value("SELECT count(*) || ' ' || min(timestamp) FROM detections"),
            SqlValue{std::string("1000 2026-01-01T01:41:00")});
}

}  // namespace
}  // namespace tavrin
