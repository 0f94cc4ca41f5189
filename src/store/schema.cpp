/*
 * Brings a store file to the current set of tables, indexes and columns. init_schema first asks
 * schema_is_current, which only reads, and returns if nothing is lacking. Otherwise it runs the
 * whole sequence in one transaction; each step does nothing where its object already exists, so a
 * new file and a partly equipped one take the same path.
 */
#include "store/schema.hpp"

#include <array>
#include <string>

namespace tavrin::store::detail {
namespace {

// A new file's tables are created exactly as below and then gain the columns of
// kAddedColumns through ALTER TABLE, so old and new files end with the same column order.
constexpr const char* kCreateDetections =
    "CREATE TABLE IF NOT EXISTS detections (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL, num_plates INTEGER DEFAULT 0, plates TEXT, confidences TEXT, "
    "bboxes TEXT, processing_time REAL, detector_time REAL, ocr_time REAL, image_path TEXT, "
    "thumbnail_path TEXT, success INTEGER DEFAULT 1)";
constexpr const char* kCreateTimestampIndex =
    "CREATE INDEX IF NOT EXISTS idx_timestamp ON detections(timestamp DESC)";
constexpr const char* kCreateWatchlist =
    "CREATE TABLE IF NOT EXISTS watchlist (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "plate TEXT NOT NULL, label TEXT DEFAULT '', note TEXT DEFAULT '', "
    "created_at TEXT NOT NULL)";
// detection_id may be NULL, so an alert can stand without a recognition. SQLite checks the
// reference only on connections where foreign_keys is switched on.
constexpr const char* kCreateAlerts =
    "CREATE TABLE IF NOT EXISTS alerts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL, plate TEXT NOT NULL, watchlist_label TEXT DEFAULT '', "
    "note TEXT DEFAULT '', detection_id INTEGER, confidence REAL, "
    "FOREIGN KEY (detection_id) REFERENCES detections(id))";
constexpr const char* kCreateAlertsIndex =
    "CREATE INDEX IF NOT EXISTS idx_alerts_ts ON alerts(timestamp DESC)";

// The declaration goes straight into ALTER TABLE ADD COLUMN, so it must be one SQLite accepts
// there: no PRIMARY KEY or UNIQUE, and NOT NULL only with a default that is not NULL.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};

// Columns that files written by earlier versions may lack, in the order they are added.
constexpr std::array<AddedColumn, 5> kAddedColumns{{
    {"detections", "mmc_data", "TEXT"},
    {"detections", "detection_confidences", "TEXT"},
    {"watchlist", "note", "TEXT DEFAULT ''"},
    {"alerts", "note", "TEXT DEFAULT ''"},
    {"alerts", "is_read", "INTEGER DEFAULT 0"},
}};

bool object_exists(SqliteConnection& conn, const char* type, const char* name) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
  stmt.bind_all({std::string(type), std::string(name)});
  return stmt.step();
}

bool column_exists(SqliteConnection& conn, const char* table, const char* column) {
  auto stmt = conn.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  stmt.bind_all({std::string(table), std::string(column)});
  return stmt.step();
}

// Checks names only: a table, index or column that exists with a different declaration still
// counts as current.
bool schema_is_current(SqliteConnection& conn) {
  for (const char* table : {"detections", "watchlist", "alerts"}) {
    if (!object_exists(conn, "table", table)) return false;
  }
  for (const char* index : {"idx_timestamp", "idx_alerts_ts"}) {
    if (!object_exists(conn, "index", index)) return false;
  }
  for (const auto& added : kAddedColumns) {
    if (!column_exists(conn, added.table, added.column)) return false;
  }
  return true;
}

void add_column_if_missing(SqliteConnection& conn, const AddedColumn& added) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so this
  // check makes the step repeatable.
  if (column_exists(conn, added.table, added.column)) return;
  // Table and column names are the constants above, never outside input.
  conn.exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " +
            added.declaration);
}

}  // namespace

void init_schema(SqliteConnection& conn) {
  if (schema_is_current(conn)) return;

  SqliteTransaction transaction(conn);
  conn.exec(kCreateDetections);
  conn.exec(kCreateTimestampIndex);
  // The entries are picked by position, and each has to follow the CREATE of its own table. A new
  // file gets detections with 12 columns, then mmc_data as the 13th and detection_confidences as
  // the 14th. An entry added to kAddedColumns needs its own call here; without one,
  // schema_is_current would keep returning false for files that lack the column.
  add_column_if_missing(conn, kAddedColumns[0]);
  add_column_if_missing(conn, kAddedColumns[1]);
  conn.exec(kCreateWatchlist);
  add_column_if_missing(conn, kAddedColumns[2]);
  conn.exec(kCreateAlerts);
  add_column_if_missing(conn, kAddedColumns[3]);
  add_column_if_missing(conn, kAddedColumns[4]);
  conn.exec(kCreateAlertsIndex);
  transaction.commit();
}

}  // namespace tavrin::store::detail
