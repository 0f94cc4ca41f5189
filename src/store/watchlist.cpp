// Watchlist entries: add, list, remove, and matching detected texts against them.
#include "core/timestamp.hpp"
#include "store/anpr_database.hpp"
#include "store/watchlist_match.hpp"

namespace tavrin {
namespace {

// NULL and numbers give an empty string.
std::string text_or_empty(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "";
}

// Reads the remaining rows of a prepared `SELECT *` into entries, whatever the column order.
std::vector<WatchlistEntry> read_entries(SqliteStatement& stmt) {
  // Columns are found by name once: an upgraded file has `note` last.
  enum class Field { kOther, kId, kPlate, kLabel, kNote, kCreatedAt };
  // fields[i] tells which member column i fills, so names are compared once per query and not once
  // per row.
  std::vector<Field> fields;
  for (int i = 0; i < stmt.column_count(); ++i) {
    const std::string name = stmt.column_name(i);
    fields.push_back(name == "id"           ? Field::kId
                     : name == "plate"      ? Field::kPlate
                     : name == "label"      ? Field::kLabel
                     : name == "note"       ? Field::kNote
                     : name == "created_at" ? Field::kCreatedAt
                                            : Field::kOther);
  }
  std::vector<WatchlistEntry> entries;
  while (stmt.step()) {
    // A fresh entry for each row: a column absent from the result leaves its member at the
    // default.
    WatchlistEntry entry;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
      switch (fields[static_cast<std::size_t>(i)]) {
        case Field::kId:
          entry.id = stmt.column_int64(i);
          break;
        case Field::kPlate:
          entry.plate = text_or_empty(stmt.column(i));
          break;
        case Field::kLabel:
          entry.label = text_or_empty(stmt.column(i));
          break;
        case Field::kNote:
          entry.note = text_or_empty(stmt.column(i));
          break;
        case Field::kCreatedAt:
          entry.created_at = text_or_empty(stmt.column(i));
          break;
        // Unknown columns are ignored, so extra ones in the table do no harm.
        case Field::kOther:
          break;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const WatchlistEntry& entry) {
  out = {{"id", entry.id},
         {"plate", entry.plate},
         {"label", entry.label},
         {"note", entry.note},
         {"created_at", entry.created_at}};
}

void to_json(nlohmann::ordered_json& out, const WatchlistMatch& match) {
  out = {{"detected_plate", match.detected_plate},
         {"watchlist_plate", match.watchlist_plate},
         {"label", match.label},
         {"watchlist_id", match.watchlist_id}};
}

std::vector<WatchlistEntry> ANPRDatabase::get_watchlist() const {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  // created_at is ordered as stored, newest first for timestamps of one layout.
  auto stmt = conn.prepare("SELECT * FROM watchlist ORDER BY created_at DESC");
  return read_entries(stmt);
}

// Stores the plate in upper case and trimmed, but with inner blanks and hyphens kept: " ab-12 "
// becomes "AB-12". Matching removes those later, so the list still shows the plate as written.
std::int64_t ANPRDatabase::add_watchlist(const std::string& plate, const std::string& label) {
  // Prepared before the connection is leased, so text that is not valid UTF-8 throws without the
  // write lock being taken.
  const std::vector<SqlValue> values{
      store::detail::strip_whitespace(store::detail::upper_case(plate)),
      store::detail::strip_whitespace(label), now_local_iso_timestamp()};
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  SqliteTransaction transaction(conn);
  // The statement is a temporary, finalized at the end of this expression and so before the
  // commit.
  conn.prepare("INSERT INTO watchlist (plate, label, created_at) VALUES (?, ?, ?)")
      .bind_all(values)
      .run();
  // The row id belongs to this connection, so inserts made through other connections cannot alter
  // it.
  const std::int64_t id = conn.last_insert_rowid();
  transaction.commit();
  return id;
}

bool ANPRDatabase::remove_watchlist(std::int64_t watchlist_id) {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  SqliteTransaction transaction(conn);
  conn.prepare("DELETE FROM watchlist WHERE id = ?").bind_all({watchlist_id}).run();
  // Counts the rows removed by the DELETE just run: 0 for an unknown id, which makes the result
  // false.
  const std::int64_t changed = conn.changes();
  transaction.commit();
  return changed > 0;
}

namespace {

// Shared by both check_watchlist methods, which differ only in where the connection comes from.
std::vector<WatchlistMatch> match_stored_watchlist(SqliteConnection& conn,
                                                   const std::vector<std::string>& plates) {
  if (plates.empty()) return {};
  std::vector<WatchlistEntry> entries;
  {
    // The block finalizes the statement, ending the read before the comparisons start.
    auto stmt = conn.prepare("SELECT * FROM watchlist");
    entries = read_entries(stmt);
  }
  return store::detail::match_watchlist(plates, entries);
}

}  // namespace

std::vector<WatchlistMatch> ANPRDatabase::check_watchlist(
    const std::vector<std::string>& plates) const {
  // Checked here as well, so that an empty list does not even lease a connection.
  if (plates.empty()) return {};
  auto lease = get_conn();
  return match_stored_watchlist(*lease, plates);
}

std::vector<WatchlistMatch> StoreTransaction::check_watchlist(
    const std::vector<std::string>& plates) {
  // Uses the connection already held, so watchlist changes not yet committed on it are seen too.
  return match_stored_watchlist(*lease_, plates);
}

}  // namespace tavrin
