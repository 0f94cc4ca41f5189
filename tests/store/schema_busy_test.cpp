// The busy wait: a lock released within it is waited for; the upgrade of an older file that
// stays locked past the 5-second busy wait is a real failure that leaves the file as it was,
// not a store whose later writes all fail.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    const auto started = std::chrono::steady_clock::now();
    try {
      ANPRDatabase db(db_file());
      FAIL() << "construction succeeded while the file was locked";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.primary_code(), SQLITE_BUSY) << error.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(SqliteConnection::kBusyTimeoutMs));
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

TEST_F(StoreTest, WritesWaitForALockReleasedWithinTheBusyWait) {
  ANPRDatabase db(db_file());
  SqliteConnection holder(db_file().string());
  holder.exec("BEGIN EXCLUSIVE");  // readers are shut out too
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t id = db.add_detection({"AB1"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.0, 0.0);
  db.update_image_paths(id, "a.jpg", "b.jpg");
  const auto waited = std::chrono::steady_clock::now() - started;
  release.join();
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(db.get_detection(id)->image_path, "a.jpg");
}

}  // namespace
}  // namespace tavrin
