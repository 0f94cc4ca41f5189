// Recording, reading, updating and deleting single recognitions.
#include <algorithm>

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/timestamp.hpp"
#include "store/anpr_database.hpp"

namespace tavrin {
namespace {

std::string list_text(const nlohmann::ordered_json& list, const char* name) {
  if (!list.is_array()) throw TypeError(std::string(name) + " must be a list");
  return to_json_text(list);
}

// Expects a statement that is bound but not yet stepped, and reads it to the end; no rows gives an
// empty vector. The records own their data, so they outlive the statement and its connection.
std::vector<DetectionRecord> read_records(SqliteStatement& stmt) {
  std::vector<DetectionRecord> records;
  while (stmt.step()) records.push_back(store::detail::row_to_dict(stmt));
  return records;
}

}  // namespace

// Writes inside the transaction this object holds and does not commit: ANPRDatabase::add_detection
// commits for a single recognition, and a caller using this directly has to commit itself.
// mmc_data is not among the inserted columns, so it stays NULL until update_mmc_data fills it.
std::int64_t StoreTransaction::add_detection(
    const std::vector<std::string>& plates, const nlohmann::ordered_json& confidences,
    const nlohmann::ordered_json& bboxes, double processing_time, double detector_time,
    double ocr_time, const std::optional<std::string>& image_path,
    const std::optional<std::string>& thumbnail_path, bool success,
    const std::optional<nlohmann::ordered_json>& detection_confidences) {
  // Everything is encoded before the file is touched, so bad input stores nothing.
  SqlValue detection_confidences_text = nullptr;
  // An absent value, a JSON null and an empty list all leave the column NULL. So [] stores NULL
  // and [0.9] stores its text, while {} is empty but no list and is refused by the inner branch. A
  // number or a string counts as non-empty and is refused by list_text.
  if (detection_confidences && !detection_confidences->is_null()) {
    if (!detection_confidences->empty()) {
      detection_confidences_text = list_text(*detection_confidences, "detection_confidences");
    } else if (!detection_confidences->is_array()) {
      throw TypeError("detection_confidences must be a list");
    }
  }
  // Binding goes by position, so these twelve values must stay in the order of the INSERT's column
  // list below. num_plates is taken from the list itself: two plate texts store 2.
  const std::vector<SqlValue> values{
      now_local_iso_timestamp(),
      static_cast<std::int64_t>(plates.size()),
      to_json_text(nlohmann::ordered_json(plates)),
      list_text(confidences, "confidences"),
      list_text(bboxes, "bboxes"),
      processing_time,
      detector_time,
      ocr_time,
      text_or_null(image_path),
      text_or_null(thumbnail_path),
      std::int64_t{success ? 1 : 0},
      detection_confidences_text,
  };

  SqliteConnection& conn = *lease_;
  conn.prepare(
          "INSERT INTO detections (timestamp, num_plates, plates, confidences, bboxes, "
          "processing_time, detector_time, ocr_time, image_path, thumbnail_path, success, "
          "detection_confidences) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(values)
      .run();
  // SQLite keeps the last row id per connection, so it has to be read on this same connection
  // before another insert runs there.
  return conn.last_insert_rowid();
}

std::int64_t ANPRDatabase::add_detection(
    const std::vector<std::string>& plates, const nlohmann::ordered_json& confidences,
    const nlohmann::ordered_json& bboxes, double processing_time, double detector_time,
    double ocr_time, const std::optional<std::string>& image_path,
    const std::optional<std::string>& thumbnail_path, bool success,
    const std::optional<nlohmann::ordered_json>& detection_confidences) {
  auto transaction = begin_transaction();
  const std::int64_t id =
      transaction.add_detection(plates, confidences, bboxes, processing_time, detector_time,
                                ocr_time, image_path, thumbnail_path, success,
                                detection_confidences);
  transaction.commit();
  return id;
}

// Both bounds are inclusive and compared as text, so they need the same layout as the stored
// timestamps; an absent or empty bound is left out. SQLite reads a negative limit as no limit.
std::vector<DetectionRecord> ANPRDatabase::get_history(
    std::int64_t limit, std::int64_t offset, const std::optional<std::string>& date_from,
    const std::optional<std::string>& date_to) const {
  std::string sql = "SELECT * FROM detections";
  std::vector<std::string> conditions;
  std::vector<SqlValue> params;
  if (date_from && !date_from->empty()) {
    conditions.emplace_back("timestamp >= ?");
    params.emplace_back(*date_from);
  }
  if (date_to && !date_to->empty()) {
    conditions.emplace_back("timestamp <= ?");
    params.emplace_back(*date_to);
  }
  // With only date_to given, its condition is the first and gets WHERE; with both, the second is
  // joined by AND. Parameters were added in the same order, and limit and offset follow because
  // their marks come last.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  sql += " ORDER BY timestamp DESC LIMIT ? OFFSET ?";
  params.emplace_back(limit);
  params.emplace_back(offset);

  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare(sql);
  stmt.bind_all(params);
  return read_records(stmt);
}

std::vector<DetectionRecord> ANPRDatabase::get_history_page(
    std::int64_t limit, const std::optional<HistoryCursor>& after) const {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  if (!after) {
    auto stmt = conn.prepare("SELECT * FROM detections ORDER BY timestamp DESC, id DESC LIMIT ?");
    stmt.bind_all({limit});
    return read_records(stmt);
  }
  // Compares timestamp first and id on a tie. After the cursor (10:00, 7), the row (10:00, 6)
  // qualifies, (10:00, 8) does not, and (09:59, 9) does. The ORDER BY must keep the same two
  // columns and direction, or pages would skip or repeat rows. Newer rows added between two calls
  // do not shift the page, as they would with an offset.
  auto stmt = conn.prepare(
      "SELECT * FROM detections WHERE (timestamp, id) < (?, ?) "
      "ORDER BY timestamp DESC, id DESC LIMIT ?");
  stmt.bind_all({after->timestamp, after->id, limit});
  return read_records(stmt);
}

std::optional<DetectionRecord> ANPRDatabase::get_detection(std::int64_t detection_id) const {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare("SELECT * FROM detections WHERE id = ?");
  stmt.bind_all({detection_id});
  if (!stmt.step()) return std::nullopt;
  return store::detail::row_to_dict(stmt);
}

bool ANPRDatabase::delete_detection(std::int64_t detection_id) {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  // Declared after the lease and therefore destroyed before it, so the transaction object is done
  // with the connection when the lease gives it up.
  SqliteTransaction transaction(conn);
  conn.prepare("DELETE FROM detections WHERE id = ?").bind_all({detection_id}).run();
  const std::int64_t changed = conn.changes();
  transaction.commit();
  return changed > 0;
}

std::int64_t ANPRDatabase::delete_detections(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  // Lists longer than SQLite's bound-parameter limit go in several statements of one
  // transaction, so the count stays the total and a failure deletes nothing.
  const auto max_params = static_cast<std::size_t>(
      std::max(1, sqlite3_limit(conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  SqliteTransaction transaction(conn);
  std::int64_t deleted = 0;
  // With a limit of 1000, 2500 ids run as batches of 1000, 1000 and 500. The floor of 1 on
  // max_params keeps `start` advancing. An id listed twice counts once, because its row can be
  // deleted only once.
  for (std::size_t start = 0; start < ids.size(); start += max_params) {
    const std::size_t count = std::min(max_params, ids.size() - start);
    std::string sql = "DELETE FROM detections WHERE id IN (";
    std::vector<SqlValue> params;
    params.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      sql += (i == 0 ? "?" : ",?");
      params.emplace_back(ids[start + i]);
    }
    sql += ")";
    conn.prepare(sql).bind_all(params).run();
    deleted += conn.changes();
  }
  transaction.commit();
  return deleted;
}

// Both columns are written on each call, so a caller that changes one path must pass the other as
// well. An id without a row changes nothing and is not reported.
void StoreTransaction::update_image_paths(std::int64_t detection_id,
                                          const std::optional<std::string>& image_path,
                                          const std::optional<std::string>& thumbnail_path) {
  lease_->prepare("UPDATE detections SET image_path = ?, thumbnail_path = ? WHERE id = ?")
      .bind_all({text_or_null(image_path), text_or_null(thumbnail_path), detection_id})
      .run();
}

void StoreTransaction::update_mmc_data(std::int64_t detection_id,
                                       const DetectionMMCData& mmc_data) {
  // The new text replaces the stored value as a whole, with no merging, so the caller passes the
  // complete object.
  const std::string text = to_json_text(mmc_data);
  lease_->prepare("UPDATE detections SET mmc_data = ? WHERE id = ?")
      .bind_all({text, detection_id})
      .run();
}

void ANPRDatabase::update_image_paths(std::int64_t detection_id,
                                      const std::optional<std::string>& image_path,
                                      const std::optional<std::string>& thumbnail_path) {
  auto transaction = begin_transaction();
  transaction.update_image_paths(detection_id, image_path, thumbnail_path);
  transaction.commit();
}

void ANPRDatabase::update_mmc_data(std::int64_t detection_id, const DetectionMMCData& mmc_data) {
  auto transaction = begin_transaction();
  transaction.update_mmc_data(detection_id, mmc_data);
  transaction.commit();
}

}  // namespace tavrin
