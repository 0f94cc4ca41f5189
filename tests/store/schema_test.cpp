/*
 * Checks what opening a store does to the file at its path: a new file gets its folders, tables,
 * indexes and access modes, and an older one is upgraded with its rows intact. The expected
 * columns are written down once as text lists and compared with what columns_of reads from the
 * file. An upgraded table can have another column order than a new one, so some tests rearrange
 * those lists. The last tests cover a file locked by another connection and paths on which no
 * store can be opened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"
#include "support/scoped_umask.hpp"

namespace tavrin {
namespace {

using testing::StoreTest;

// "name|type|notnull|default|pk" for every column, in column order.
std::vector<std::string> columns_of(const std::filesystem::path& file, const std::string& table) {
  std::vector<std::string> out;
  // Uses a connection of its own, so the layout is read from the file and not through the store.
  SqliteConnection conn(file.string());
  // notnull is an SQL keyword and has to be quoted to serve as a column name. ifnull is needed
  // because joining with a NULL default would make the whole line NULL. A plain id column gives
  // id|INTEGER|0|NULL|1.
  auto stmt = conn.prepare(
      "SELECT name || '|' || type || '|' || \"notnull\" || '|' || ifnull(dflt_value, 'NULL') "
      "|| '|' || pk FROM pragma_table_info(?)");
  stmt.bind_all({table});
  while (stmt.step()) out.push_back(std::get<std::string>(stmt.column(0)));
  return out;
}

// The two columns an older file lacks, mmc_data and detection_confidences, come last, so this one
// list fits new and upgraded files alike.
const std::vector<std::string> kDetectionColumns{
    "id|INTEGER|0|NULL|1",           "timestamp|TEXT|1|NULL|0",
    "num_plates|INTEGER|0|0|0",      "plates|TEXT|0|NULL|0",
    "confidences|TEXT|0|NULL|0",     "bboxes|TEXT|0|NULL|0",
    "processing_time|REAL|0|NULL|0", "detector_time|REAL|0|NULL|0",
    "ocr_time|REAL|0|NULL|0",        "image_path|TEXT|0|NULL|0",
    "thumbnail_path|TEXT|0|NULL|0",  "success|INTEGER|0|1|0",
    "mmc_data|TEXT|0|NULL|0",        "detection_confidences|TEXT|0|NULL|0"};
// Defaults are reported as SQL text, so an empty string appears as two quotes. The tests pick
// entries by position, so the order here matters.
const std::vector<std::string> kWatchlistColumns{"id|INTEGER|0|NULL|1", "plate|TEXT|1|NULL|0",
                                                 "label|TEXT|0|''|0", "note|TEXT|0|''|0",
                                                 "created_at|TEXT|1|NULL|0"};
const std::vector<std::string> kAlertColumns{
    "id|INTEGER|0|NULL|1",         "timestamp|TEXT|1|NULL|0", "plate|TEXT|1|NULL|0",
    "watchlist_label|TEXT|0|''|0", "note|TEXT|0|''|0",        "detection_id|INTEGER|0|NULL|0",
    "confidence|REAL|0|NULL|0",    "is_read|INTEGER|0|0|0"};

// The tables of an earlier version: no make/model/colour or detector confidences, no notes,
// no read flag.
constexpr const char* kOlderSchema =
    "CREATE TABLE detections (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
    "num_plates INTEGER DEFAULT 0, plates TEXT, confidences TEXT, bboxes TEXT, "
    "processing_time REAL, detector_time REAL, ocr_time REAL, image_path TEXT, "
    "thumbnail_path TEXT, success INTEGER DEFAULT 1);"
    "CREATE TABLE watchlist (id INTEGER PRIMARY KEY AUTOINCREMENT, plate TEXT NOT NULL, "
    "label TEXT DEFAULT '', created_at TEXT NOT NULL);"
    "CREATE TABLE alerts (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
    "plate TEXT NOT NULL, watchlist_label TEXT DEFAULT '', detection_id INTEGER, "
    "confidence REAL, FOREIGN KEY (detection_id) REFERENCES detections(id));"
    "INSERT INTO detections (timestamp, num_plates, plates, confidences, bboxes) "
    "VALUES ('2024-01-01T10:00:00', 1, '[\"OLD1\"]', '[90]', '[[1, 2, 3, 4]]');"
    "INSERT INTO watchlist (plate, label, created_at) VALUES ('OLD1', 'old', '2024-01-01');"
    "INSERT INTO alerts (timestamp, plate, watchlist_label, detection_id, confidence) "
    "VALUES ('2024-01-01T10:00:01', 'OLD1', 'old', 1, 90.0);";

TEST_F(StoreTest, NewFileHasTheTablesIndexesAndColumnOrders) {
  // The folders a and b do not exist yet; the store has to create both.
  const auto nested = dir_ / "a" / "b" / "server_history.db";
  {
    ANPRDatabase db(nested);  // closed before its file moves
    EXPECT_EQ(db.db_path(), nested);
  }
  ASSERT_TRUE(std::filesystem::exists(nested));
  // Moves the file to the path the SQL helpers read. SQLite folds the write-ahead log back into
  // the main file when the last connection closes, so moving this one file is enough.
  std::filesystem::rename(nested, db_file());

  EXPECT_EQ(columns_of(db_file(), "detections"), kDetectionColumns);
  EXPECT_EQ(columns_of(db_file(), "watchlist"), kWatchlistColumns);
  EXPECT_EQ(columns_of(db_file(), "alerts"), kAlertColumns);

  // x.key = 1 keeps the indexed columns and leaves out the row id that SQLite adds to each index.
  // The final 1 in an expected line means descending, which suits reading the newest rows first.
  const auto indexes = column_values(
      "SELECT m.name || ':' || m.tbl_name || '.' || x.name || ':' || x.desc "
      "FROM sqlite_master m, pragma_index_xinfo(m.name) x "
      "WHERE m.type = 'index' AND x.key = 1 ORDER BY m.name");
  EXPECT_EQ(indexes, (std::vector<SqlValue>{std::string("idx_alerts_ts:alerts.timestamp:1"),
                                            std::string("idx_timestamp:detections.timestamp:1")}));

  EXPECT_EQ(single_value("SELECT \"from\" || '>' || \"table\" || '.' || \"to\" "
                         "FROM pragma_foreign_key_list('alerts')"),
            SqlValue{std::string("detection_id>detections.id")});
  // This setting belongs to a connection and is not saved in the file. With 0, the key declared on
  // alerts is not enforced on the connection that asks.
  EXPECT_EQ(single_value("PRAGMA foreign_keys"), SqlValue{std::int64_t{0}});
}

TEST_F(StoreTest, NewFileAndFoldersAreOwnerOnlyAndAnExistingFileKeepsItsMode) {
  const auto nested = dir_ / "a" / "b" / "server_history.db";
  {
    // A umask of 0 removes no permission bits, so the modes checked below have to come from the
    // store itself.
    const testing::ScopedUmask open(0);
    ANPRDatabase db(nested);
    db.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
    EXPECT_EQ(testing::mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(testing::mode_of(dir_ / "a" / "b"), 0700u);
    EXPECT_EQ(testing::mode_of(nested), 0600u);
  }
  // The file is given a wider mode after the first store has closed. Opening it again must leave
  // that choice alone.
  std::filesystem::permissions(nested, static_cast<std::filesystem::perms>(0640));
  ANPRDatabase again(nested);
  EXPECT_EQ(again.get_history().size(), 1U);
  EXPECT_EQ(testing::mode_of(nested), 0640u);
}

TEST_F(StoreTest, ReopeningKeepsEveryRow) {
  {
    ANPRDatabase db(db_file());
    db.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  }
  ANPRDatabase again(db_file());
  // Two stores are open on the file at once, and repeated opening must neither lose the row nor
  // set up the tables again.
  ANPRDatabase third(db_file());
  ASSERT_EQ(third.get_history().size(), 1U);
  EXPECT_EQ(columns_of(db_file(), "detections"), kDetectionColumns);
}

TEST_F(StoreTest, OlderFileGainsTheNewColumnsAtTheEndAndTheWriteAheadLog) {
  exec(kOlderSchema);
  // Establishes the starting point, so the wal found after opening must come from the store. That
  // mode is saved in the file, which is why other connections see it.
  ASSERT_EQ(single_value("PRAGMA journal_mode"), SqlValue{std::string("delete")});
  ANPRDatabase db(db_file());
  EXPECT_EQ(single_value("PRAGMA journal_mode"), SqlValue{std::string("wal")});

  // ALTER TABLE can add a column only at the end, so code that reads rows by position would get
  // different fields from new and upgraded files.
  EXPECT_EQ(columns_of(db_file(), "detections"), kDetectionColumns);
  // The note column of an upgraded watchlist follows created_at.
  EXPECT_EQ(
      columns_of(db_file(), "watchlist"),
      (std::vector<std::string>{kWatchlistColumns[0], kWatchlistColumns[1], kWatchlistColumns[2],
                                kWatchlistColumns[4], kWatchlistColumns[3]}));
  // So do the note and read flag of upgraded alerts.
  EXPECT_EQ(columns_of(db_file(), "alerts"),
            (std::vector<std::string>{kAlertColumns[0], kAlertColumns[1], kAlertColumns[2],
                                      kAlertColumns[3], kAlertColumns[5], kAlertColumns[6],
                                      kAlertColumns[4], kAlertColumns[7]}));
  EXPECT_EQ(
      column_values("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name").size(),
      2U);

  const auto old = db.get_detection(1);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->plates, nlohmann::ordered_json({"OLD1"}));
  EXPECT_TRUE(old->mmc_data.is_null());
  EXPECT_TRUE(old->detection_confidences.is_null());
  // Rows from before the upgrade take the default of an added column: an empty note here, and 0
  // for the read flag below.
  EXPECT_EQ(single_value("SELECT note FROM watchlist"), SqlValue{std::string()});
  EXPECT_EQ(single_value("SELECT note || '/' || is_read FROM alerts"), SqlValue{std::string("/0")});
  // New rows go on after the old ones, and old rows are searched like new ones.
  EXPECT_EQ(db.add_detection({"NEW"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04), 2);
  // The lower-case query has to find OLD1 but not the row NEW added just before.
  PlateSearch old_plate;
  old_plate.query = "old";
  const auto found = db.search_plates(old_plate);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found.front().id, 1);
}

TEST_F(StoreTest, UpgradeWaitsForAWriterThatFinishesWithinTheBusyWait) {
  exec(kOlderSchema);
  SqliteConnection holder(db_file().string());
  // An exclusive lock makes the store wait when it starts the upgrade. The 300 milliseconds below
  // are far shorter than the busy wait, so construction should succeed.
  holder.exec("BEGIN EXCLUSIVE");
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  ANPRDatabase db(db_file());
  // The thread uses holder by reference and has to end before holder is destroyed.
  release.join();
  EXPECT_EQ(columns_of(db_file(), "detections"), kDetectionColumns);
  // The read flag is the last alert column in both orders, so its presence shows that the upgrade
  // got through to this table.
  EXPECT_EQ(columns_of(db_file(), "alerts").back(), kAlertColumns.back());
}

TEST_F(StoreTest, FileThatIsNoDatabaseFailsConstruction) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // store opens the file. SQLite reads a file only when it is first used, so the constructor has
  // to touch the content to notice.
  std::ofstream(db_file()) << "this is not a database file, only some text that is long enough";
  EXPECT_THROW(ANPRDatabase{db_file()}, DatabaseError);
}

TEST_F(StoreTest, DirectoryThatCannotBeMadeFailsConstruction) {
  // A regular file stands where a folder is needed. The error comes from the file system library
  // and not from the database, because the folder is made before the file is opened.
  std::ofstream(dir_ / "plain-file") << "x";
  EXPECT_THROW(ANPRDatabase{dir_ / "plain-file" / "server_history.db"},
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tavrin
