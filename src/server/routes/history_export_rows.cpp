/*
 * Flattens one stored recognition into rows, one per plate, and writes rows as CSV text.
 * export_rows first brings the stored columns into list form, then pairs plates, confidences,
 * boxes and vehicle data by index, filling gaps with defaults. csv_record prints the keys in the
 * order the row holds them and csv_header prints export_columns, so the two orders must stay
 * equal: a key added or moved in one place needs the same change in the other.
 */
#include "server/routes/history_export_rows.hpp"

#include "core/float_text.hpp"
#include "store/watchlist_match.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMmcColumns[] = {"mmc_make", "mmc_model",        "mmc_color",
                                       "mmc_type", "mmc_plate_nation", "mmc_vehicle_side"};

// A stored JSON column, decoded when still text; null when that text is not JSON.
Json decoded(const Json& value) {
  // A value that is already decoded passes through unchanged; only text is parsed.
  if (!value.is_string()) return value;
  try {
    return Json::parse(value.get<std::string>());
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// A stored list, [] for anything else.
Json list_of(const Json& value) {
  Json list = decoded(value);
  return list.is_array() ? list : Json::array();
}

// The "per_plate" list of the stored make/model/colour data; [] when there is none.
Json per_plate_of(const Json& mmc_data) {
  const Json mmc = decoded(mmc_data);
  if (!mmc.is_object()) return Json::array();
  const auto found = mmc.find("per_plate");
  return found != mmc.end() && found->is_array() ? *found : Json::array();
}

// A stored time to 3 decimals; 0 when there is none.
Json seconds(const std::optional<double>& time) {
  // 1.23456 becomes 1.235.
  return time ? Json(round_to(*time, 3)) : Json(0);
}

// The lists may differ in length: with two plates and one confidence, the second plate gets the
// fallback.
Json element_or(const Json& list, std::size_t i, Json fallback) {
  return i < list.size() ? list[i] : std::move(fallback);
}

// One value as CSV text before quoting.
std::string field_text(const Json& value) {
  // Floats and booleans have their own spelling here; integers and nested values fall through to
  // their JSON text.
  switch (value.type()) {
    case Json::value_t::null:
      return "";
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_float:
      return float_repr(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    default:
      return value.dump();
  }
}

void append_field(std::string& out, const std::string& text) {
  // Only text with a comma, a quote or a line break is quoted, and inner quotes are doubled: A"1,2
  // becomes "A""1,2".
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

const std::vector<std::string>& export_columns() {
  static const std::vector<std::string> columns = {"detection_id",
                                                   "timestamp",
                                                   "plate",
                                                   "confidence",
                                                   "bbox",
                                                   "processing_sec",
                                                   "detector_sec",
                                                   "ocr_sec",
                                                   "mmc_make",
                                                   "mmc_model",
                                                   "mmc_color",
                                                   "mmc_type",
                                                   "mmc_plate_nation",
                                                   "mmc_vehicle_side",
                                                   "watchlist_label"};
  return columns;
}

std::vector<Json> export_rows(const DetectionRecord& detection,
                              const std::vector<WatchlistEntry>& watchlist) {
  const Json plates = list_of(detection.plates);
  const Json confidences = list_of(detection.confidences);
  const Json boxes = detection.bboxes.is_array() ? detection.bboxes : Json::array();
  const Json per_plate = per_plate_of(detection.mmc_data);

  // Entries that are not text are left out of matching but still get their row below.
  std::vector<std::string> texts;
  for (const auto& plate : plates) {
    if (plate.is_string()) texts.push_back(plate.get<std::string>());
  }
  const auto matches = store::detail::match_watchlist(texts, watchlist);

  std::vector<Json> rows;
  // A recognition without plates still gives one row, with an empty plate, confidence 0 and an
  // empty box.
  const std::size_t count = std::max<std::size_t>(plates.size(), 1);
  for (std::size_t i = 0; i < count; ++i) {
    const Json plate = element_or(plates, i, "");
    Json mmc = element_or(per_plate, i, Json::object());
    // An entry of another type is replaced, since value() below throws on anything but an object.
    if (!mmc.is_object()) mmc = Json::object();
    std::string label;
    // Matches are tied to a row by exact plate text, so a plate listed twice gets the same label
    // on both rows. The first match wins, and no match leaves the label empty.
    for (const auto& match : matches) {
      if (plate.is_string() && match.detected_plate == plate.get<std::string>()) {
        label = match.label;
        break;
      }
    }
    // The ordered JSON type keeps insertion order, so these eight keys, the six vehicle columns
    // and the label come out as the fifteen export columns.
    Json row = {{"detection_id", detection.id},
                {"timestamp", detection.timestamp},
                {"plate", plate},
                {"confidence", element_or(confidences, i, 0)},
                {"bbox", element_or(boxes, i, Json::array())},
                {"processing_sec", seconds(detection.processing_time)},
                {"detector_sec", seconds(detection.detector_time)},
                {"ocr_sec", seconds(detection.ocr_time)}};
    for (const char* column : kMmcColumns) row[column] = mmc.value(column, Json(""));
    row["watchlist_label"] = label;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string csv_header() {
  std::string out;
  for (const auto& name : export_columns()) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out + "\r\n";
}

std::string csv_record(const Json& row) {
  std::string out;
  // A flag is needed because the first field may be empty text; testing `out` for emptiness, as
  // csv_header can with its non-empty names, would then lose a comma.
  bool first = true;
  for (const auto& [key, value] : row.items()) {
    if (!first) out += ',';
    first = false;
    // The box is joined with bars to stay one column: [10, 20, 110, 60] becomes 10|20|110|60,
    // which needs no quotes.
    if (key == "bbox" && value.is_array()) {
      std::string joined;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) joined += '|';
        joined += field_text(value[i]);
      }
      append_field(out, joined);
    } else {
      append_field(out, field_text(value));
    }
  }
  return out + "\r\n";
}

}  // namespace tavrin::server
