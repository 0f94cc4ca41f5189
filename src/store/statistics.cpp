// Read-only summaries of the recognition history.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "core/float_text.hpp"
#include "core/json_text.hpp"
#include "core/timestamp.hpp"
#include "store/anpr_database.hpp"

namespace tavrin {
namespace {

// Aggregates such as SUM give NULL over no rows, which becomes 0 here. A real is cut toward zero,
// so 2.9 gives 2.
std::int64_t integer_or_zero(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  return 0;
}

// How many of the newest rows with plates the frequency count reads.
constexpr int kTopPlatesWindow = 500;

}  // namespace

void to_json(nlohmann::ordered_json& out, const DetectionStatistics& statistics) {
  out = nlohmann::ordered_json::object();
  out["total_detections"] = statistics.total_detections;
  out["successful_detections"] = statistics.successful_detections;
  out["failed_detections"] = statistics.failed_detections;
  out["total_plates_found"] = statistics.total_plates_found;
  // Writes the integer 0, since a double zero would be printed as 0.0.
  if (statistics.avg_processing_sec == 0) {
    out["avg_processing_sec"] = 0;
  } else {
    out["avg_processing_sec"] = statistics.avg_processing_sec;
  }
}

void to_json(nlohmann::ordered_json& out, const HourlyCount& hourly) {
  out = nlohmann::ordered_json::object();
  // A missing hour is written as JSON null, so the key is present in both cases.
  out["hour"] = hourly.hour ? nlohmann::ordered_json(*hourly.hour) : nlohmann::ordered_json();
  out["count"] = hourly.count;
  out["plates"] = hourly.plates;
}

void to_json(nlohmann::ordered_json& out, const PlateCount& plate) {
  out = {{"plate", plate.plate}, {"count", plate.count}};
}

// Computes all figures in one pass over the table. A row counts as successful only with success =
// 1 and at least one plate: rows (success, num_plates) of (1, 2), (1, 0) and (0, 0) give total 3,
// successful 1, failed 2 and 2 plates.
DetectionStatistics ANPRDatabase::get_statistics() const {
  // Declared before the statement, so the statement is finalized before the lease ends.
  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare(
      "SELECT COUNT(*) as total, "
      "SUM(CASE WHEN success = 1 AND num_plates > 0 THEN 1 ELSE 0 END) as successful, "
      "SUM(CASE WHEN success = 0 OR num_plates = 0 THEN 1 ELSE 0 END) as failed, "
      "SUM(num_plates) as total_plates, "
      "AVG(processing_time) as avg_time FROM detections");
  DetectionStatistics statistics;
  // An aggregate without GROUP BY yields one row even for an empty table: the count is 0 and the
  // other columns are NULL.
  if (!stmt.step()) return statistics;
  statistics.total_detections = integer_or_zero(stmt.column(0));
  statistics.successful_detections = integer_or_zero(stmt.column(1));
  statistics.failed_detections = integer_or_zero(stmt.column(2));
  statistics.total_plates_found = integer_or_zero(stmt.column(3));
  const SqlValue avg_time = stmt.column(4);
  // AVG skips NULL times and is NULL when none are left; the field then keeps its default.
  if (const auto* avg = std::get_if<double>(&avg_time)) {
    statistics.avg_processing_sec = round_to(*avg, 4);
  }
  return statistics;
}

std::vector<HourlyCount> ANPRDatabase::get_hourly_stats(double hours) const {
  // Fixes the current time here; the overload does the work for a given end point, which makes its
  // result repeatable.
  return get_hourly_stats(hours, std::chrono::system_clock::now());
}

std::vector<HourlyCount> ANPRDatabase::get_hourly_stats(
    double hours, std::chrono::system_clock::time_point now) const {
  // Fractions of an hour count: 1.5 hours become 5400 s. Rounding to whole microseconds gives a
  // duration that can be subtracted from the clock's time point.
  const auto window =
      std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(hours * 3600.0));
  // The bound is text, so stored ISO texts are compared character by character. This follows time
  // order only while both sides share the same layout.
  const std::string window_start = local_iso_timestamp(now - window);

  auto lease = get_conn();
  SqliteConnection& conn = *lease;
  auto stmt = conn.prepare(
      "SELECT strftime('%Y-%m-%dT%H:00:00', timestamp) as hour, COUNT(*) as count, "
      "SUM(num_plates) as plates FROM detections WHERE timestamp >= ? "
      "GROUP BY hour ORDER BY hour");
  stmt.bind_all({window_start});
  std::vector<HourlyCount> counts;
  // A row at 14:37:20 falls into the group 14:00:00. Hours without detections produce no entry, so
  // the list can have gaps.
  while (stmt.step()) {
    HourlyCount hourly;
    const SqlValue hour = stmt.column(0);
    // strftime gives NULL for a timestamp it cannot parse; such rows form one group with no hour,
    // sorted first.
    if (const auto* text = std::get_if<std::string>(&hour)) hourly.hour = *text;
    hourly.count = integer_or_zero(stmt.column(1));
    hourly.plates = integer_or_zero(stmt.column(2));
    counts.push_back(std::move(hourly));
  }
  return counts;
}

// Counts exact plate texts in the newest rows that have plates, then sorts by count. Rows
// ["A","B"] and ["B"], newest first, give A 1 and B 2, returned as B, A. The inner block ends the
// lease before the sorting.
std::vector<PlateCount> ANPRDatabase::get_top_plates(std::int64_t limit) const {
  std::vector<PlateCount> counts;  // in first-met order
  // Maps a text to its index in counts. An index stays valid when the vector grows, a pointer
  // would not.
  std::unordered_map<std::string, std::size_t> position;
  {
    auto lease = get_conn();
    SqliteConnection& conn = *lease;
    auto stmt = conn.prepare(
        "SELECT plates FROM detections WHERE num_plates > 0 ORDER BY timestamp DESC LIMIT ?");
    stmt.bind_all({std::int64_t{kTopPlatesWindow}});
    while (stmt.step()) {
      const SqlValue stored = stmt.column(0);
      const auto* text = std::get_if<std::string>(&stored);
      if (text == nullptr) continue;
      nlohmann::ordered_json plates;
      try {
        plates = parse_json_text(*text);
      } catch (const std::exception&) {
        continue;  // a row that is not JSON is skipped
      }
      if (!plates.is_array()) continue;
      for (const auto& plate : plates) {
        // Plates counted earlier in the same row stay counted.
        if (plate.is_structured()) break;  // a nested list or object ends this row
        if (!plate.is_string()) continue;  // add_detection stores texts only
        const auto& key = plate.get_ref<const std::string&>();
        if (key.empty()) continue;  // a box read as nothing is no plate
        // The size is taken before the push_back below, so it is the index of the new element. A
        // known text keeps its old index.
        const auto [it, inserted] = position.try_emplace(key, counts.size());
        if (inserted) counts.push_back({key, 0});
        ++counts[it->second].count;
      }
    }
  }
  // Stability keeps equal counts in first-met order, so the plate seen most recently comes first.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const PlateCount& a, const PlateCount& b) { return a.count > b.count; });
  // A negative limit returns the whole list, 0 an empty one.
  if (limit >= 0 && static_cast<std::size_t>(limit) < counts.size()) {
    counts.resize(static_cast<std::size_t>(limit));
  }
  return counts;
}

}  // namespace tavrin
