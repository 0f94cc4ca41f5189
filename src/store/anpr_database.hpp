// ANPRDatabase: the SQLite store of recognitions, watched plates and watchlist alerts
// ("server_history.db"). Each operation opens its own connection, binds every value as a
// parameter, commits its write in one transaction (rolled back on any error) and closes
// the connection before returning, so one store may be used from any number of threads.
//
//   ANPRDatabase db(config_dir / "server_history.db");
//   const auto id = db.add_detection({"AB123"}, {95}, {{10, 20, 110, 60}}, 0.1, 0.05, 0.04);
//   for (const auto& record : db.get_history(20)) { ... }
//
// Every operation throws DatabaseError when SQLite fails (busy after the 5-second wait,
// read-only or full file, a corrupt file); nothing of a failed operation is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/detection_record.hpp"

namespace tavrin {

class ANPRDatabase {
 public:
  // Creates the parent directories and creates or upgrades the tables. Throws
  // std::filesystem::filesystem_error when the directory cannot be made, DatabaseError when
  // the file cannot be opened, is no database, or cannot be upgraded (also when it stays
  // locked past the busy wait: a file is never left half-upgraded).
  explicit ANPRDatabase(const std::filesystem::path& db_path);

  [[nodiscard]] const std::filesystem::path& db_path() const noexcept { return db_path_; }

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

  [[nodiscard]] std::optional<DetectionRecord> get_detection(std::int64_t detection_id) const;
  // True when a row was deleted. Alerts naming the detection stay.
  bool delete_detection(std::int64_t detection_id);
  // Number of rows deleted; unknown and repeated ids count nothing.
  std::int64_t delete_detections(const std::vector<std::int64_t>& ids);
  void update_image_paths(std::int64_t detection_id, const std::optional<std::string>& image_path,
                          const std::optional<std::string>& thumbnail_path);
  // Replaces the stored make/model/colour data whole.
  void update_mmc_data(std::int64_t detection_id, const DetectionMMCData& mmc_data);

 private:
  // A new connection to db_path with the busy wait set; owned by the calling operation.
  [[nodiscard]] SqliteConnection get_conn() const;

  std::filesystem::path db_path_;
};

}  // namespace tavrin
