// ANPRDatabase: the SQLite store of recognitions, watched plates and watchlist alerts
// ("server_history.db"), kept in write-ahead-log mode so that readers never wait for
// writers. Each operation borrows a connection from the store's pool, binds every value as a
// parameter and commits its write in one transaction (rolled back on any error), so one
// store may be used from any number of threads. Several writes that belong together go in
// one StoreTransaction.
//
//   ANPRDatabase db(config_dir / "server_history.db");
//   const auto id = db.add_detection({"AB123"}, {95}, {{10, 20, 110, 60}}, 0.1, 0.05, 0.04);
//   for (const auto& record : db.get_history(20)) { ... }
//
//   auto transaction = db.begin_transaction();
//   const auto id = transaction.add_detection(...);
//   transaction.update_image_paths(id, "7_full.jpg", "7_thumb.jpg");
//   transaction.commit();  // both or neither
//
// Every operation throws DatabaseError when SQLite fails (busy after the 5-second wait,
// read-only or full file, a corrupt file); nothing of a failed operation is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/alert_record.hpp"
#include "store/connection_pool.hpp"
#include "store/detection_record.hpp"
#include "store/detection_statistics.hpp"
#include "store/watchlist_records.hpp"

namespace tavrin {

// The filters of search_plates. Empty texts, absent dates and min_confidence <= 0 filter
// nothing; limit and offset keep SQLite's LIMIT/OFFSET meaning (negative limit: no limit).
struct PlateSearch {
  std::string query;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  double min_confidence = 0;
  std::string mmc_make;
  std::string mmc_model;
  std::string mmc_color;
  std::string mmc_type;
  std::string mmc_nation;
  std::string mmc_side;
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

// Where a page of get_history_page ended: the time stamp and id of its last row.
struct HistoryCursor {
  std::string timestamp;
  std::int64_t id = 0;
};

// Writes of one store committed together: BEGIN IMMEDIATE on construction (the write lock,
// within the busy wait), commit() ends it; destroyed without commit(), nothing of it is
// stored. The operations behave as ANPRDatabase's of the same names. One thread at a time.
class StoreTransaction {
 public:
  explicit StoreTransaction(ConnectionPool::Lease lease);
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  std::int64_t add_detection(
      const std::vector<std::string>& plates, const nlohmann::ordered_json& confidences,
      const nlohmann::ordered_json& bboxes, double processing_time, double detector_time,
      double ocr_time, const std::optional<std::string>& image_path = std::nullopt,
      const std::optional<std::string>& thumbnail_path = std::nullopt, bool success = true,
      const std::optional<nlohmann::ordered_json>& detection_confidences = std::nullopt);
  void update_image_paths(std::int64_t detection_id, const std::optional<std::string>& image_path,
                          const std::optional<std::string>& thumbnail_path);
  void update_mmc_data(std::int64_t detection_id, const DetectionMMCData& mmc_data);
  [[nodiscard]] std::vector<WatchlistMatch> check_watchlist(
      const std::vector<std::string>& plates);
  std::int64_t add_alert(const std::string& plate, const std::string& label,
                         std::int64_t detection_id, double confidence);

  void commit();

 private:
  ConnectionPool::Lease lease_;  // outlives the transaction, which ends first
  SqliteTransaction transaction_;
};

class ANPRDatabase {
 public:
  // Creates the missing parent directories (mode 700) and a missing database file (mode 600;
  // an existing file keeps its mode), then creates or upgrades the tables. Throws
  // std::filesystem::filesystem_error when the directory cannot be made, DatabaseError when
  // the file cannot be opened, is no database, or cannot be upgraded (also when it stays
  // locked past the busy wait: a file is never left half-upgraded).
  // Switches the file to the write-ahead log first (files of earlier versions are switched
  // in place); a file system without shared memory for the log fails with a DatabaseError
  // that says so. `durability` says when a commit reaches the disk (connection_pool.hpp).
  explicit ANPRDatabase(const std::filesystem::path& db_path,
                        Durability durability = Durability::kFull);

  [[nodiscard]] const std::filesystem::path& db_path() const noexcept { return db_path_; }

  // Starts a write transaction on a connection of its own; see StoreTransaction.
  [[nodiscard]] StoreTransaction begin_transaction();

  // --- Recording, reading, updating and deleting detections ---

  // Stores one recognition stamped with the current local time; returns its new id.
  // confidences and bboxes are JSON lists stored as given; detection_confidences is stored
  // only when it is a non-empty list. Throws ValueError for text that is not UTF-8 and
  // TypeError when a list argument is not a list.
  std::int64_t add_detection(
      const std::vector<std::string>& plates, const nlohmann::ordered_json& confidences,
      const nlohmann::ordered_json& bboxes, double processing_time, double detector_time,
      double ocr_time, const std::optional<std::string>& image_path = std::nullopt,
      const std::optional<std::string>& thumbnail_path = std::nullopt, bool success = true,
      const std::optional<nlohmann::ordered_json>& detection_confidences = std::nullopt);

  // Newest first by time-stamp text; the date bounds compare as text (prefixes allowed).
  [[nodiscard]] std::vector<DetectionRecord> get_history(
      std::int64_t limit = 100, std::int64_t offset = 0,
      const std::optional<std::string>& date_from = std::nullopt,
      const std::optional<std::string>& date_to = std::nullopt) const;

  // One page of the history in (timestamp, id) descending order: the newest `limit` rows
  // that sort after `after` (the last row of the previous page; none: from the newest).
  // Rows stored meanwhile never shift a later page.
  [[nodiscard]] std::vector<DetectionRecord> get_history_page(
      std::int64_t limit, const std::optional<HistoryCursor>& after = std::nullopt) const;

  [[nodiscard]] std::optional<DetectionRecord> get_detection(std::int64_t detection_id) const;
  // True when a row was deleted. Alerts naming the detection stay.
  bool delete_detection(std::int64_t detection_id);
  // Number of rows deleted; unknown and repeated ids count nothing.
  std::int64_t delete_detections(const std::vector<std::int64_t>& ids);
  void update_image_paths(std::int64_t detection_id, const std::optional<std::string>& image_path,
                          const std::optional<std::string>& thumbnail_path);
  // Replaces the stored make/model/colour data whole.
  void update_mmc_data(std::int64_t detection_id, const DetectionMMCData& mmc_data);

  // --- Search and clean-up ---

  // Filtered history, newest first. The plate query matches each plate text of a record
  // (plate_text_match.hpp: any letter case, "%" and "_" as wildcards); the make/model/colour
  // filters are LIKE patterns over the stored JSON text, where characters outside ASCII are
  // matched in the escaped form in which they are stored. Throws ValueError for a query
  // that is not UTF-8.
  [[nodiscard]] std::vector<DetectionRecord> search_plates(const PlateSearch& search = {}) const;
  // Keeps the newest max_entries rows by time stamp and deletes the rest.
  void cleanup_old(std::int64_t max_entries = 1000);

  // --- Statistics ---

  [[nodiscard]] DetectionStatistics get_statistics() const;
  // Counts per clock hour over the last `hours` hours, ascending by hour.
  [[nodiscard]] std::vector<HourlyCount> get_hourly_stats(double hours = 24) const;
  // The same with the window ending at `now` instead of the current time.
  [[nodiscard]] std::vector<HourlyCount> get_hourly_stats(
      double hours, std::chrono::system_clock::time_point now) const;
  // Most frequent plate texts among the newest 500 rows with plates.
  [[nodiscard]] std::vector<PlateCount> get_top_plates(std::int64_t limit = 5) const;

  // --- Watchlist and alerts ---

  [[nodiscard]] std::vector<WatchlistEntry> get_watchlist() const;
  // Stores the plate upper-cased and trimmed and the label trimmed; returns the new id.
  std::int64_t add_watchlist(const std::string& plate, const std::string& label = "");
  bool remove_watchlist(std::int64_t watchlist_id);
  // Matches detected texts against every entry (see watchlist_match.hpp for the rule).
  [[nodiscard]] std::vector<WatchlistMatch> check_watchlist(
      const std::vector<std::string>& plates) const;

  std::int64_t add_alert(const std::string& plate, const std::string& label,
                         std::int64_t detection_id, double confidence);
  [[nodiscard]] std::vector<AlertRecord> get_alerts(std::int64_t limit = 50) const;
  [[nodiscard]] std::int64_t get_alert_count(bool unread_only = true) const;
  // Marks every unread alert read; returns how many changed.
  std::int64_t mark_alerts_read();
  [[nodiscard]] AlertsByDetection get_alerts_for_detections(
      const std::vector<std::int64_t>& detection_ids) const;

 private:
  // A connection of the pool, with the busy wait set, lent to the calling operation.
  [[nodiscard]] ConnectionPool::Lease get_conn() const;

  std::filesystem::path db_path_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace tavrin
