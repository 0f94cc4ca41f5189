// The upgrade of an older file that stays locked past the 5-second busy wait: a real
// failure that leaves the file as it was, not a store whose later writes all fail.
#include <gtest/gtest.h>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, UpgradeBlockedPastTheBusyWaitFailsAndChangesNothing) {
  exec(
      "CREATE TABLE detections (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
      "num_plates INTEGER DEFAULT 0, plates TEXT, confidences TEXT, bboxes TEXT, "
      "processing_time REAL, detector_time REAL, ocr_time REAL, image_path TEXT, "
      "thumbnail_path TEXT, success INTEGER DEFAULT 1)");
  {
    SqliteConnection holder(db_file().string());
    holder.exec("BEGIN IMMEDIATE");
    try {
      ANPRDatabase db(db_file());
      FAIL() << "construction succeeded while the file was locked";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.primary_code(), SQLITE_BUSY) << error.what();
    }
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(single_value("SELECT count(*) FROM pragma_table_info('detections')"),
            SqlValue{std::int64_t{12}});
  EXPECT_EQ(single_value("SELECT count(*) FROM sqlite_master WHERE name = 'watchlist'"),
            SqlValue{std::int64_t{0}});

  ANPRDatabase db(db_file());
  EXPECT_EQ(db.add_detection({"AB1"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.0, 0.0), 1);
  EXPECT_EQ(db.get_detection(1)->detection_confidences, nullptr);
}

}  // namespace
}  // namespace tavrin
