// Bench helper: fills a detection store with a large, varied history in one transaction
// (plates, boxes, timings, make/model/colour data on every third row).
//
//   tavrin::ANPRDatabase db(file);            // creates the tables
//   tavrin::bench::fill_history(file, 100000);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json_text.hpp"
#include "core/timestamp.hpp"
#include "store/sqlite_handle.hpp"

namespace tavrin::bench {

using Json = nlohmann::ordered_json;

inline std::string plate_text(std::uint64_t n) {
  static constexpr char kLetters[] = "ABCDEFGHJKLMNPRSTUVWXYZ";
  std::string text;
  text += kLetters[n % 23];
  text += kLetters[(n / 23) % 23];
  text += std::to_string(100 + (n * 7919) % 900);
  text += kLetters[(n / 529) % 23];
  return text;
}

// Writes `rows` detections in one transaction, in the stored text forms, stamped one per
// 20 seconds ending now, with make/model/colour data on every third row.
inline void fill_history(const std::filesystem::path& file, int rows) {
  tavrin::SqliteConnection conn(file.string());
  tavrin::SqliteTransaction transaction(conn);
  auto stmt_text =
      "INSERT INTO detections (timestamp, num_plates, plates, confidences, bboxes, "
      "processing_time, detector_time, ocr_time, image_path, thumbnail_path, success, "
      "mmc_data, detection_confidences) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < rows; ++i) {
    const int plates_found = i % 10 == 0 ? 0 : 1 + i % 3;
    Json plates = Json::array();
    Json confidences = Json::array();
    Json boxes = Json::array();
    Json detector = Json::array();
    Json per_plate = Json::array();
    for (int p = 0; p < plates_found; ++p) {
      plates.push_back(plate_text(static_cast<std::uint64_t>(i * 3 + p) % 5000));
      confidences.push_back(60 + (i + p) % 40);
      boxes.push_back({100 + p, 200, 260 + p, 250});
      detector.push_back(0.5 + 0.01 * ((i + p) % 50));
      per_plate.push_back({{"mmc_make", "Toyota"}, {"mmc_color", "white"}});
    }
    tavrin::SqlValue mmc = nullptr;
    if (i % 3 == 0)
      mmc = tavrin::to_json_text({{"meta", Json::object()}, {"per_plate", per_plate}});
    const auto when = now - std::chrono::seconds(20LL * (rows - i));
    conn.prepare(stmt_text)
        .bind_all({tavrin::local_iso_timestamp(when), std::int64_t{plates_found},
                   tavrin::to_json_text(plates), tavrin::to_json_text(confidences),
                   tavrin::to_json_text(boxes), 0.12, 0.07, 0.05,
                   std::string("img_" + std::to_string(i) + ".jpg"), nullptr,
                   std::int64_t{plates_found > 0 ? 1 : 0}, mmc,
                   plates_found > 0 ? tavrin::SqlValue{tavrin::to_json_text(detector)}
                                    : tavrin::SqlValue{nullptr}})
        .run();
  }
  transaction.commit();
}

}  // namespace tavrin::bench
