// Watchlist alerts: add, list, count, mark read, and group by recognition.
#include <unordered_map>

#include "core/timestamp.hpp"
#include "store/anpr_database.hpp"

namespace tavrin {
namespace {

// Columns are matched by name, so SELECT * works whatever the column order. Unknown columns are
// ignored, missing ones leave the field's default, and a text column holding anything but text
// reads as empty.
std::vector<AlertRecord> read_alerts(SqliteStatement& stmt) {
  std::vector<AlertRecord> alerts;
  while (stmt.step()) {
    AlertRecord alert;
    for (int i = 0; i < stmt.column_count(); ++i) {
      const std::string name = stmt.column_name(i);
      const SqlValue value = stmt.column(i);
      const auto* text = std::get_if<std::string>(&value);
      if (name == "id") {
        alert.id = stmt.column_int64(i);
      } else if (name == "timestamp") {
        alert.timestamp = text != nullptr ? *text : "";
      } else if (name == "plate") {
        alert.plate = text != nullptr ? *text : "";
      } else if (name == "watchlist_label") {
        alert.watchlist_label = text != nullptr ? *text : "";
      } else if (name == "note") {
        alert.note = text != nullptr ? *text : "";
      } else if (name == "detection_id") {
        // A NULL id stays empty instead of becoming 0, so to_json can write null for it.
        if (!stmt.column_is_null(i)) alert.detection_id = stmt.column_int64(i);
      } else if (name == "confidence") {
        // SQLite types each value by itself, so a whole number may arrive as an integer: 1 becomes
        // 1.0 here. NULL matches neither branch and leaves the field empty.
        if (const auto* real = std::get_if<double>(&value)) alert.confidence = *real;
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
          alert.confidence = static_cast<double>(*integer);
        }
      } else if (name == "is_read") {
        alert.is_read = stmt.column_int64(i);
      }
    }
    alerts.push_back(std::move(alert));
  }
  return alerts;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AlertRecord& alert) {
  out = nlohmann::ordered_json::object();
  out["id"] = alert.id;
  out["timestamp"] = alert.timestamp;
  out["plate"] = alert.plate;
  out["watchlist_label"] = alert.watchlist_label;
  out["note"] = alert.note;
  // Both branches are wrapped as JSON to give the conditional one type; the key is written even
  // when there is no value.
  out["detection_id"] = alert.detection_id ? nlohmann::ordered_json(*alert.detection_id)
                                           : nlohmann::ordered_json(nullptr);
  out["confidence"] = alert.confidence ? nlohmann::ordered_json(*alert.confidence)
                                       : nlohmann::ordered_json(nullptr);
  out["is_read"] = alert.is_read;
}

std::int64_t ANPRDatabase::add_alert(const std::string& plate, const std::string& label,
                                     std::int64_t detection_id, double confidence) {
  // If the insert throws, the transaction is destroyed uncommitted and nothing is stored.
  auto transaction = begin_transaction();
  const std::int64_t id = transaction.add_alert(plate, label, detection_id, confidence);
  transaction.commit();
  return id;
}

std::int64_t StoreTransaction::add_alert(const std::string& plate, const std::string& label,
                                         std::int64_t detection_id, double confidence) {
  // The order must follow the column list of the INSERT below. The note and is_read columns are
  // not named there, so they take the table's defaults.
  const std::vector<SqlValue> values{now_local_iso_timestamp(), plate, label, detection_id,
                                     confidence};
  SqliteConnection& conn = *lease_;
  conn.prepare(
          "INSERT INTO alerts (timestamp, plate, watchlist_label, detection_id, confidence) "
          "VALUES (?, ?, ?, ?, ?)")
      .bind_all(values)
      .run();
  // The row id belongs to this connection, which the transaction holds, so inserts made through
  // other connections cannot change it.
  return conn.last_insert_rowid();
}

std::vector<AlertRecord> ANPRDatabase::get_alerts(std::int64_t limit) const {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  // Time stamps sort as stored, and rows with equal ones come in no fixed order. A negative limit
  // returns every row.
  auto stmt = conn.prepare("SELECT * FROM alerts ORDER BY timestamp DESC LIMIT ?");
  stmt.bind_all({limit});
  return read_alerts(stmt);
}

std::int64_t ANPRDatabase::get_alert_count(bool unread_only) const {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare(unread_only ? "SELECT COUNT(*) as cnt FROM alerts WHERE is_read = 0"
                                       : "SELECT COUNT(*) as cnt FROM alerts");
  // COUNT(*) yields one row even for an empty table.
  return stmt.step() ? stmt.column_int64(0) : 0;
}

std::int64_t ANPRDatabase::mark_alerts_read() {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  SqliteTransaction transaction(conn);
  // SQLite counts matched rows as changed even when the value stays the same, so the WHERE clause
  // keeps the result to alerts that were unread: 3 unread among 10 gives 3.
  conn.prepare("UPDATE alerts SET is_read = 1 WHERE is_read = 0").run();
  const std::int64_t changed = conn.changes();
  transaction.commit();
  return changed;
}

AlertsByDetection ANPRDatabase::get_alerts_for_detections(
    const std::vector<std::int64_t>& detection_ids) const {
  if (detection_ids.empty()) return {};
  std::string sql = "SELECT * FROM alerts WHERE detection_id IN (";
  std::vector<SqlValue> params;
  params.reserve(detection_ids.size());
  // One placeholder for each id: {7, 9} gives "IN (?,?)". A repeated id still returns its rows
  // once.
  for (std::size_t i = 0; i < detection_ids.size(); ++i) {
    sql += (i == 0 ? "?" : ",?");
    params.emplace_back(detection_ids[i]);
  }
  sql += ")";

  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare(sql);
  stmt.bind_all(params);
  AlertsByDetection grouped;
  // Maps a detection id to its index in the result. For rows naming 7, 9, 7, the first two open
  // groups 0 and 1 and the third joins group 0. Ids without alerts get no group.
  std::unordered_map<std::int64_t, std::size_t> position;
  for (auto& alert : read_alerts(stmt)) {
    const std::int64_t key = alert.detection_id.value_or(0);
    const auto [it, inserted] = position.try_emplace(key, grouped.size());
    if (inserted) grouped.emplace_back(key, std::vector<AlertRecord>{});
    grouped[it->second].second.push_back(std::move(alert));
  }
  return grouped;
}

}  // namespace tavrin
