/*
 * Checks the store's totals, hourly counts and plate ranking against rows whose values are fixed
 * by hand. The fixture opens the store first, so that the table exists, and row() then inserts
 * through a separate connection, past the store's own write methods. Several results are compared
 * as dumped JSON, which pins key order and number format as well as the values. The hourly test
 * passes in its own current time, so its window does not move with the clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using testing::StoreTest;

class StatisticsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<ANPRDatabase>(db_file());
  }

  // A row written directly, so every stored value is fixed.
  void row(const std::string& timestamp, std::int64_t num_plates, const std::string& plates,
           std::int64_t success = 1, const std::string& processing_time = "0.1") {
    // The arguments are pasted into the SQL text. plates stands between single quotes and must not
    // contain one; processing_time goes in bare, so that "NULL" stores an SQL null.
    exec(
        "INSERT INTO detections (timestamp, num_plates, plates, success, processing_time) "
        "VALUES ('" +
        timestamp + "', " + std::to_string(num_plates) + ", '" + plates + "', " +
        std::to_string(success) + ", " + processing_time + ")");
  }

  std::unique_ptr<ANPRDatabase> db_;
};

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour,
                                                 int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // With -1, mktime works out from the zone's rules whether summer time holds on that date; a
  // fixed 0 would shift the result by an hour where it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST_F(StatisticsTest, EmptyStoreGivesZerosAndEmptyLists) {
  const auto statistics = db_->get_statistics();
  EXPECT_EQ(json(statistics).dump(),
            R"({"total_detections":0,"successful_detections":0,"failed_detections":0,)"
            R"("total_plates_found":0,"avg_processing_sec":0})");
  EXPECT_TRUE(db_->get_hourly_stats().empty());
  EXPECT_TRUE(db_->get_top_plates().empty());
}

TEST_F(StatisticsTest, CountsAndMeanProcessingTime) {
  row("2024-05-01T10:00:00", 2, R"(["A", "B"])", 1, "0.1");
  row("2024-05-01T10:00:01", 0, "[]", 1, "0.14692");
  row("2024-05-01T10:00:02", 0, "[]", 0, "NULL");
  row("2024-05-01T10:00:03", 1, R"(["C"])", 0, "NULL");  // plates found, but reported failed
  const auto statistics = db_->get_statistics();
  EXPECT_EQ(statistics.total_detections, 4);
  // Success takes both the flag and at least one plate: the second row has only the flag, the
  // fourth only a plate, so both count as failed.
  EXPECT_EQ(statistics.successful_detections, 1);
  EXPECT_EQ(statistics.failed_detections, 3);
  EXPECT_EQ(statistics.total_plates_found, 3);
  // Null times stay out of the mean: (0.1 + 0.14692) / 2 = 0.12346, rounded to four decimals.
  // Counted as zeros they would give 0.0617.
  EXPECT_EQ(statistics.avg_processing_sec, 0.1235);
  EXPECT_EQ(json(statistics)["avg_processing_sec"].dump(), "0.1235");
}

TEST_F(StatisticsTest, HourlyCountsWithinTheWindow) {
  const auto now = local_time(2024, 5, 1, 12, 30);
  row("2024-04-30T12:29:59.999999", 1, R"(["EARLY"])");  // one microsecond before the window
  row("2024-04-30T12:30:00", 1, R"(["EDGE"])");          // exactly at its start
  row("2024-05-01T10:05:00", 2, R"(["A", "B"])");
  row("2024-05-01T10:55:00.25", 1, R"(["C"])");
  row("2024-05-01T12:10:00", 0, "[]");
  row("not a time", 1, R"(["X"])");  // compares after every date text, has no hour

  std::vector<std::string> day;
  for (const auto& hourly : db_->get_hourly_stats(24, now)) day.push_back(json(hourly).dump());
  // The null hour sorts first. EDGE falls under 12:00 although the window opens at 12:30, because
  // rows are filtered by their full time and only then grouped by hour.
  EXPECT_EQ(day,
            (std::vector<std::string>{R"({"hour":null,"count":1,"plates":1})",
                                      R"({"hour":"2024-04-30T12:00:00","count":1,"plates":1})",
                                      R"({"hour":"2024-05-01T10:00:00","count":2,"plates":3})",
                                      R"({"hour":"2024-05-01T12:00:00","count":1,"plates":0})"}));

  // Half an hour back from 12:30 reaches 12:00, which leaves the 12:10 row; index 0 is the null
  // hour again.
  const auto half_hour = db_->get_hourly_stats(0.5, now);
  ASSERT_EQ(half_hour.size(), 2U);
  EXPECT_EQ(half_hour[1].hour, "2024-05-01T12:00:00");
  EXPECT_EQ(half_hour[1].count, 1);
}

TEST_F(StatisticsTest, TopPlatesCountNewestFirstWithStableTies) {
  // Newest first the texts read B, A, A, B, C.
  row("2024-05-01T10:00:05", 2, R"(["B", "A"])");
  row("2024-05-01T10:00:04", 1, "not json");  // skipped
  row("2024-05-01T10:00:03", 3, R"(["", "A", ""])");  // boxes read as nothing: no plate
  row("2024-05-01T10:00:02", 0, R"(["IGNORED"])");  // no plates found: not read
  row("2024-05-01T10:00:01", 2, R"(["B", "C"])");
  row("2024-05-01T10:00:00", 3, R"(["D", ["x"], "E"])");  // a nested list ends the row

  std::vector<std::string> top;
  for (const auto& plate : db_->get_top_plates(10)) top.push_back(json(plate).dump());
  // Equal counts keep the order of first appearance, so B precedes A and C precedes D. D was read
  // before the nested list and stays counted, while E comes after it and is lost.
  EXPECT_EQ(top,
            (std::vector<std::string>{R"({"plate":"B","count":2})", R"({"plate":"A","count":2})",
                                      R"({"plate":"C","count":1})", R"({"plate":"D","count":1})"}));
  EXPECT_EQ(db_->get_top_plates().size(), 4U);
  EXPECT_EQ(db_->get_top_plates(2).size(), 2U);
  EXPECT_TRUE(db_->get_top_plates(0).empty());
}

TEST_F(StatisticsTest, TopPlatesReadTheNewestFiveHundredRowsWithPlates) {
  // Minutes 1 to 600, zero-padded so that text order is time order. The newest 500 are 101 to 600,
  // all NEW; reading one row more would bring in OLD.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO detections (timestamp, num_plates, plates) "
      "SELECT printf('2024-05-01T%02d:%02d:00', i / 60, i % 60), 1, "
      "CASE WHEN i <= 100 THEN '[\"OLD\"]' ELSE '[\"NEW\"]' END FROM n");
  // These 50 rows are newer but hold no plates. If they used up places in the limit, NEW would
  // count only 450.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO detections (timestamp, num_plates, plates) "
      "SELECT printf('2024-06-01T00:00:%02d', i), 0, '[]' FROM n");
  const auto top = db_->get_top_plates();
  ASSERT_EQ(top.size(), 1U);
  EXPECT_EQ(top[0].plate, "NEW");
  EXPECT_EQ(top[0].count, 500);
}

}  // namespace
}  // namespace tavrin
