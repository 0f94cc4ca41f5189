// Records of the plate watchlist: a watched plate, and one match of a detected text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrin {

// One `watchlist` row.
struct WatchlistEntry {
  std::int64_t id = 0;
  std::string plate;
  std::string label;
  std::string note;
  std::string created_at;
};

// One detected text that matched one entry.
struct WatchlistMatch {
  std::string detected_plate;   // as passed in, not normalised
  std::string watchlist_plate;  // the entry's stored plate
  std::string label;
  std::int64_t watchlist_id = 0;
};

// Keys "id", "plate", "label", "note", "created_at".
void to_json(nlohmann::ordered_json& out, const WatchlistEntry& entry);
// Keys "detected_plate", "watchlist_plate", "label", "watchlist_id".
void to_json(nlohmann::ordered_json& out, const WatchlistMatch& match);

}  // namespace tavrin
