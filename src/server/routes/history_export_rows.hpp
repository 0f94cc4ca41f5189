// The rows of the history export: one per plate of each stored recognition (one for a
// recognition without plates), with its box, timings, make/model/colour fields and the
// label of the watchlist entry it matches, and their CSV text.
//
//   const auto watchlist = db.get_watchlist();             // read once per export
//   for (const auto& row : export_rows(record, watchlist)) out += csv_record(row);
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/detection_record.hpp"
#include "store/watchlist_records.hpp"

namespace tavrin::server {

// The header of the CSV when the export has no row (the whole body, a bare line feed).
inline constexpr const char* kEmptyExportCsv = "detection_id,timestamp,plate,confidence\n";

// The 15 keys of an export row, in column order.
[[nodiscard]] const std::vector<std::string>& export_columns();

// The rows of one recognition, with "bbox" as a list. Watchlist labels come from the given
// entries by the store's match rule (first match in the store's order); stored values that
// cannot be read (undecodable text, a box list that is not a list) count as empty.
[[nodiscard]] std::vector<nlohmann::ordered_json> export_rows(
    const DetectionRecord& detection, const std::vector<WatchlistEntry>& watchlist);

// The CSV header record (the 15 names), ending with CR LF.
[[nodiscard]] std::string csv_header();

// One row as a CSV record ending with CR LF: the box as its elements joined by "|", floats
// in their shortest round-trip form with a fraction part, null as an empty field, fields
// holding a comma, a double quote, CR or LF quoted with inner quotes doubled.
[[nodiscard]] std::string csv_record(const nlohmann::ordered_json& row);

}  // namespace tavrin::server
