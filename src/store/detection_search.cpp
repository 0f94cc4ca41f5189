// Filtered history search and trimming of the history to its newest rows.
#include <algorithm>
#include <array>
#include <utility>

#include "store/anpr_database.hpp"
#include "store/plate_text_match.hpp"
#include "store/search_pattern.hpp"

namespace tavrin {
namespace {

bool has_confidence_at_least(const nlohmann::ordered_json& confidences, double minimum) {
  if (!confidences.is_array()) return false;
  // One value that reaches the minimum is enough, and entries that are not numbers are passed
  // over: [0.4, 0.92] meets 0.9, an empty list meets nothing.
  return std::any_of(confidences.begin(), confidences.end(), [minimum](const auto& value) {
    return value.is_number() && value.template get<double>() >= minimum;
  });
}

}  // namespace

std::vector<DetectionRecord> ANPRDatabase::search_plates(const PlateSearch& search) const {
  std::vector<std::string> conditions;
  std::vector<SqlValue> params;
  if (!search.query.empty()) {
    conditions.emplace_back("plate_text_matches(plates, ?)");
    params.emplace_back(store::detail::plate_search_pattern(search.query));
  }
  if (search.date_from && !search.date_from->empty()) {
    conditions.emplace_back("timestamp >= ?");
    params.emplace_back(*search.date_from);
  }
  if (search.date_to && !search.date_to->empty()) {
    conditions.emplace_back("timestamp <= ?");
    params.emplace_back(*search.date_to);
  }
  // Zero or a negative minimum turns this filter off. Rows without plates are dropped in SQL,
  // before LIMIT counts them; the comparison itself needs the decoded list and so follows after
  // the read.
  const bool by_confidence = search.min_confidence > 0;
  if (by_confidence) conditions.emplace_back("num_plates > 0");
  const std::array<std::pair<const char*, const std::string*>, 6> mmc_filters{{
      {"mmc_make", &search.mmc_make},
      {"mmc_model", &search.mmc_model},
      {"mmc_color", &search.mmc_color},
      {"mmc_type", &search.mmc_type},
      {"mmc_plate_nation", &search.mmc_nation},
      {"mmc_vehicle_side", &search.mmc_side},
  }};
  // Filters that are set are joined by AND, so a row has to meet each of them. A row whose
  // mmc_data is NULL meets none, since NULL LIKE gives NULL.
  for (const auto& [key, value] : mmc_filters) {
    if (value->empty()) continue;
    conditions.emplace_back("mmc_data LIKE ?");
    params.emplace_back(store::detail::keyed_value_pattern(key, *value));
  }

  // The statement is made of the fixed fragments above; every value is a parameter.
  std::string sql = "SELECT * FROM detections";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  }
  sql += " ORDER BY timestamp DESC LIMIT ? OFFSET ?";
  params.emplace_back(search.limit);
  params.emplace_back(search.offset);

  std::vector<DetectionRecord> records;
  {
    // The enclosing block ends the loan before the confidence filter runs, so the connection is
    // not held during that work.
    auto lease = get_conn();
    SqliteConnection& conn = *lease;
    // SQL functions belong to one connection, and the leased one may be new. This must come before
    // prepare, which fails on an unknown function name; registering it again just replaces the
    // earlier entry.
    store::detail::register_plate_text_matches(conn);
    auto stmt = conn.prepare(sql);
    stmt.bind_all(params);
    while (stmt.step()) records.push_back(store::detail::row_to_dict(stmt));
  }
  if (by_confidence) {
    std::erase_if(records, [&](const DetectionRecord& record) {
      return !has_confidence_at_least(record.confidences, search.min_confidence);
    });
  }
  return records;
}

void ANPRDatabase::cleanup_old(std::int64_t max_entries) {
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  SqliteTransaction transaction(conn);
  // The inner SELECT picks the rows to keep: with 5 rows and max_entries 3, the 2 oldest go. Zero
  // empties the table, and a negative value deletes nothing, because SQLite takes it as no limit.
  conn.prepare(
          "DELETE FROM detections WHERE id NOT IN "
          "(SELECT id FROM detections ORDER BY timestamp DESC LIMIT ?)")
      .bind_all({max_entries})
      .run();
  transaction.commit();
}

}  // namespace tavrin
