/*
 * Handlers that pass watchlist and alert requests to the store, each taking the store handle once
 * and holding it to the end. Adding and removing entries go through store_or_503, while the alert
 * routes and the listing test the handle themselves and fall back to an empty list or 0. The alert
 * list does the most work: for each alert it looks up the linked recognition, finds the alert's
 * plate in it and copies the vehicle fields found at the same position.
 */
#include "server/routes/watchlist_routes.hpp"

#include <algorithm>
#include <string>

#include "server/http/http_error.hpp"
#include "server/pipeline/models_schema.hpp"
#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"
#include "store/watchlist_match.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNoDatabase = "Database not initialized";

// The open store, or 503 for the routes that write.
std::shared_ptr<ANPRDatabase> store_or_503() {
  // The caller receives an owning, non-null handle, so it needs no check of its own.
  auto db = state().db.load();
  if (!db) throw http::HttpError(503, kNoDatabase);
  return db;
}

// A stored JSON column that may still be text: decoded, or `fallback` when it does not parse.
Json decoded(const Json& value, const Json& fallback) {
  if (value.is_null()) return fallback;
  if (!value.is_string()) return value;
  try {
    // Text that parses may still be of another type than the fallback: "null" gives a JSON null.
    // Callers therefore check the type of the result.
    return Json::parse(value.get<std::string>());
  } catch (const Json::exception&) {
    return fallback;
  }
}

// The text of a per-plate field, or "" when it is absent or not text.
std::string field_text(const Json& fields, const char* name) {
  const auto found = fields.find(name);
  return found != fields.end() && found->is_string() ? found->get<std::string>() : "";
}

// The make/model/colour fields of the recognition's plate that raised the alert.
Json per_plate_fields(const DetectionRecord& detection, const std::string& alert_plate) {
  // The "per_plate" list runs parallel to the recognition's plates, so the plate's index in one
  // selects the entry in the other. With plates ["AB1", "CD2"] and the alert plate "CD2", position
  // is 1 and per_plate[1] is returned.
  Json mmc = decoded(detection.mmc_data, Json::object());
  if (!mmc.is_object()) mmc = Json::object();
  const Json per_plate = mmc.value("per_plate", Json::array());
  const Json plates = decoded(detection.plates, Json::array());
  // Stays 0 when the plates are no list or do not contain the alert's plate, which selects the
  // first entry.
  std::size_t position = 0;
  if (plates.is_array()) {
    // An exact, case-sensitive comparison; of equal plates the first one counts.
    const auto found = std::find(plates.begin(), plates.end(), Json(alert_plate));
    if (found != plates.end()) position = static_cast<std::size_t>(found - plates.begin());
  }
  // The list may be missing, shorter than the plates or hold something other than objects. An
  // empty object then tells the caller that there are no vehicle fields.
  if (!per_plate.is_array() || position >= per_plate.size() || !per_plate[position].is_object()) {
    return Json::object();
  }
  return per_plate[position];
}

// The latest alerts (`limit` clamped into 1..500), each followed by "mmc_color", "mmc_make",
// "mmc_model" when its stored recognition has a make for the alert's plate.
Json alerts_with_vehicle(const ANPRDatabase& db, std::int64_t limit) {
  Json answer = Json::array();
  // Each alert can cost one further lookup below, so the upper bound also limits the number of
  // queries to 501.
  for (const auto& alert : db.get_alerts(std::clamp<std::int64_t>(limit, 1, 500))) {
    Json record = alert;
    // A missing id and an id of 0 both mean that no recognition is linked.
    if (alert.detection_id.value_or(0) != 0) {
      // When the recognition is not found, the alert is still listed, without vehicle fields.
      if (const auto detection = db.get_detection(*alert.detection_id)) {
        const Json fields = per_plate_fields(*detection, alert.plate);
        // The make decides for all three: with a make, an absent colour or model is added as "";
        // without one, none of the three members appears.
        if (!field_text(fields, "mmc_make").empty()) {
          record["mmc_color"] = field_text(fields, "mmc_color");
          record["mmc_make"] = field_text(fields, "mmc_make");
          record["mmc_model"] = field_text(fields, "mmc_model");
        }
      }
    }
    answer.push_back(std::move(record));
  }
  return answer;
}

http::Response watchlist_list(http::Request&) {
  const auto db = state().db.load();
  return http::Response::json(db ? Json(db->get_watchlist()) : Json::array());
}

// Throws HttpError 400 naming the field when the text is longer than `limit` characters.
void check_length(const char* field, const std::string& text, std::size_t limit) {
  const auto characters =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Counts UTF-8 characters, not bytes: continuation bytes have the form 10xxxxxx and are
        // skipped. "Ä1" is the bytes C3 84 31 and counts as 2.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  if (characters > limit) {
    throw http::HttpError(400, "Field '" + std::string(field) + "' is too long: at most " +
                                   std::to_string(limit) + " characters");
  }
}

http::Response watchlist_add(http::Request& request) {
  const auto db = store_or_503();
  const auto item = WatchlistItem::from_json(request.params["item"]);
  // The lengths are measured on the text as sent, so surrounding white space counts towards the
  // limit.
  check_length("plate", item.plate, WatchlistItem::kMaxPlateChars);
  check_length("label", item.label, WatchlistItem::kMaxLabelChars);
  // A plate of nothing but white space would pass the length check, so it is refused here, before
  // the store is written.
  if (store::detail::strip_whitespace(item.plate).empty()) {
    throw http::HttpError(400, "Plate text is required");
  }
  const std::int64_t id = db->add_watchlist(item.plate, item.label);
  add_log("Watchlist: added '" + item.plate + "' [" + item.label + "]", "info");
  // The store call and the log line get the plate as sent, while the answer shows it in upper case
  // and stripped: " ab12 " is answered as "AB12".
  return http::Response::json(
      {{"id", id},
       {"plate", store::detail::strip_whitespace(store::detail::upper_case(item.plate))},
       {"label", item.label}});
}

http::Response watchlist_remove(http::Request& request) {
  const auto db = store_or_503();
  const auto id = request.params["watchlist_id"].get<std::int64_t>();
  // An unknown id ends here, so only a real removal is logged.
  if (!db->remove_watchlist(id)) throw http::HttpError(404, "Watchlist entry not found");
  add_log("Watchlist: removed entry #" + std::to_string(id), "info");
  return http::Response::json({{"deleted", true}});
}

http::Response alerts_list(http::Request& request) {
  const auto db = state().db.load();
  if (!db) return http::Response::json(Json::array());
  const auto limit = request.params["limit"].get<std::int64_t>();
  return http::Response::json(alerts_with_vehicle(*db, limit));
}

http::Response alerts_count(http::Request&) {
  const auto db = state().db.load();
  return http::Response::json({{"count", db ? db->get_alert_count(true) : 0}});
}

http::Response alerts_mark_read(http::Request&) {
  const auto db = state().db.load();
  return http::Response::json({{"marked", db ? db->mark_alerts_read() : 0}});
}

}  // namespace

// The parameter names declared here are the keys the handlers read from request.params ("item",
// "watchlist_id", "limit"), so a rename has to be made in both places. A request without a limit
// gets 50.
void add_watchlist_routes(http::Router& router) {
  router.add(
      http::Route("GET", "/api/watchlist", "watchlist_list", watchlist_list).in_group("Watchlist"));
  router.add(http::Route("POST", "/api/watchlist", "watchlist_add", watchlist_add)
                 .in_group("Watchlist")
                 .with_params({http::body_param("item", WatchlistItem::schema())}));
  router.add(
      http::Route("DELETE", "/api/watchlist/{watchlist_id}", "watchlist_remove", watchlist_remove)
          .in_group("Watchlist")
          .with_params({http::path_param("watchlist_id", http::ParamType::kInteger)}));
  router.add(http::Route("GET", "/api/alerts", "alerts_list", alerts_list)
                 .in_group("Watchlist")
                 .with_params({http::query_param("limit", http::ParamType::kInteger, 50)}));
  router.add(
      http::Route("GET", "/api/alerts/count", "alerts_count", alerts_count).in_group("Watchlist"));
  router.add(http::Route("POST", "/api/alerts/read", "alerts_mark_read", alerts_mark_read)
                 .in_group("Watchlist"));
}

}  // namespace tavrin::server
