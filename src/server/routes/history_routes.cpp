/*
 * Answers the history requests: each handler reads its parameters from the request, takes the
 * store from the shared server state, and turns what the store returns into JSON. Rows that are
 * shown pass through the same two enrichment steps, whether they come from a listing, a search or
 * a single lookup. Fixed paths such as /api/history/search have to be registered before the
 * {detection_id} routes, because that pattern has the same shape.
 */
#include "server/routes/history_routes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "server/http/http_error.hpp"
#include "server/routes/history_record.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The history records of rows, enriched in list order.
Json history_records(const std::vector<DetectionRecord>& rows) {
  // Building the vector from the range converts each DetectionRecord to a JSON object of its own,
  // which the enrichment steps then change in place.
  std::vector<Json> records(rows.begin(), rows.end());
  for (auto& record : records) enrich_image_urls(record);
  enrich_watchlist_data(records);
  return Json(std::move(records));
}

// An out-of-range limit is adjusted rather than refused: 0 and -5 give 1, and 5000 gives 1000.
std::int64_t page_limit(const http::Request& request) {
  return std::clamp<std::int64_t>(request.params["limit"].get<std::int64_t>(), 1, 1000);
}

// A negative offset counts as 0; no upper bound is set here.
std::int64_t page_offset(const http::Request& request) {
  return std::max<std::int64_t>(request.params["offset"].get<std::int64_t>(), 0);
}

// Callers keep the returned pointer in a local, so the store stays alive until the handler is done
// with it.
std::shared_ptr<ANPRDatabase> store_or_404() {
  auto db = state().db.load();
  if (!db) throw http::HttpError(404, "Database not initialized");
  return db;
}

// Relies on the route declaring "detection_id" as an integer path parameter.
std::int64_t detection_id(const http::Request& request) {
  return request.params["detection_id"].get<std::int64_t>();
}

// One element of "ids" as an integer: an integer, a number truncated toward zero, or a text
// of decimal digits (blanks and a sign allowed). Anything else refuses the whole request.
std::int64_t id_of(const Json& element, std::size_t index) {
  if (element.is_number_integer()) return element.get<std::int64_t>();
  if (element.is_number_float()) {
    const double value = std::trunc(element.get<double>());
    // The bounds lie just inside the 64-bit range (about 9.223e18), so the cast cannot overflow.
    // 12.9 gives 12 and -3.7 gives -3; NaN, infinities and larger values fail the test and reach
    // the throw at the end.
    if (value >= -9.2e18 && value <= 9.2e18) return static_cast<std::int64_t>(value);
  } else if (element.is_string()) {
    std::string text = element.get<std::string>();
    // std::isspace is undefined for negative values, so the character is taken as unsigned char.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    // base() of the reverse iterator is the position just after the last non-blank character, so
    // only trailing blanks go. A text of blanks alone is already empty by now.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first: "+7"
    // is read as 7.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "12a" stops at the "a" and is refused, and so is a number
    // too large for 64 bits, which sets the error.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return value;
    }
  }
  // Reached by values of other types, such as null or true, and by the numbers and texts that
  // failed their checks above.
  throw http::InvalidJsonBody("ids[" + std::to_string(index) +
                              "] is not an integer: " + element.dump());
}

http::Response history(http::Request& request) {
  const auto db = state().db.load();
  if (!db) return http::Response::json(Json::array());
  return http::Response::json(
      history_records(db->get_history(page_limit(request), page_offset(request))));
}

http::Response history_search(http::Request& request) {
  const auto db = state().db.load();
  if (!db) return http::Response::json(Json::array());
  const Json& params = request.params;
  const auto optional_text = [&](const char* name) -> std::optional<std::string> {
    // On a const JSON object, [] requires the key to exist, so a name read here must also be
    // declared in the route's parameter list.
    if (params[name].is_null()) return std::nullopt;
    return params[name].get<std::string>();
  };
  PlateSearch search;
  search.query = params["q"].get<std::string>();
  // A date not given is passed on as no value, whereas the other text filters are passed on as
  // empty text.
  search.date_from = optional_text("date_from");
  search.date_to = optional_text("date_to");
  search.min_confidence = params["min_confidence"].get<double>();
  search.mmc_make = params["mmc_make"].get<std::string>();
  search.mmc_model = params["mmc_model"].get<std::string>();
  search.mmc_color = params["mmc_color"].get<std::string>();
  search.mmc_type = params["mmc_type"].get<std::string>();
  search.mmc_nation = params["mmc_nation"].get<std::string>();
  search.mmc_side = params["mmc_side"].get<std::string>();
  search.limit = page_limit(request);
  search.offset = page_offset(request);
  return http::Response::json(history_records(db->search_plates(search)));
}

http::Response history_detail(http::Request& request) {
  const auto db = store_or_404();
  const auto row = db->get_detection(detection_id(request));
  if (!row) throw http::HttpError(404, "Detection not found");
  // The watchlist step works on a list, so the single record is put in a list of one and moved out
  // again for the answer.
  std::vector<Json> records{Json(*row)};
  enrich_image_urls(records.front());
  enrich_watchlist_data(records);
  return http::Response::json(std::move(records.front()));
}

http::Response history_delete(http::Request& request) {
  const auto db = store_or_404();
  // The store's false is what tells the client that there was nothing to delete.
  if (!db->delete_detection(detection_id(request))) {
    throw http::HttpError(404, "Detection not found");
  }
  return http::Response::json({{"deleted", true}});
}

http::Response history_batch_delete(http::Request& request) {
  const auto db = store_or_404();
  const Json body = request.json_object();
  // A body without "ids" is treated as an empty list and so gets the same 400 as one.
  const Json ids = body.value("ids", Json::array());
  if (!ids.is_array() || ids.empty()) throw http::HttpError(400, "ids must be a non-empty list");
  std::vector<std::int64_t> converted;
  converted.reserve(ids.size());
  // Every element is converted before the store is called, so one bad id deletes nothing: [12,
  // "13", "x"] is refused with a message naming ids[2].
  for (std::size_t i = 0; i < ids.size(); ++i) converted.push_back(id_of(ids[i], i));
  // "deleted" carries the store's own result, not the number of ids sent.
  return http::Response::json({{"deleted", db->delete_detections(converted)}});
}

// The text default lets the search handler read these filters as strings without a null check.
http::ParamSpec text_param(const char* name) {
  return http::query_param(name, http::ParamType::kText, "");
}

}  // namespace

void add_history_list_routes(http::Router& router) {
  // Both listing routes share these two specifications, as their handlers share page_limit and
  // page_offset.
  const auto limit = http::query_param("limit", http::ParamType::kInteger, 100);
  const auto offset = http::query_param("offset", http::ParamType::kInteger, 0);
  router.add(http::Route("GET", "/api/history", "history", history)
                 .in_group("Stats")
                 .with_params({limit, offset}));
  router.add(http::Route("GET", "/api/history/search", "history_search", history_search)
                 .in_group("Stats")
                 .with_params({text_param("q"),
                               http::query_param("date_from", http::ParamType::kText, nullptr),
                               http::query_param("date_to", http::ParamType::kText, nullptr),
                               http::query_param("min_confidence", http::ParamType::kNumber, 0),
                               text_param("mmc_make"), text_param("mmc_model"),
                               text_param("mmc_color"), text_param("mmc_type"),
                               text_param("mmc_nation"), text_param("mmc_side"), limit, offset}));
}

void add_history_record_routes(http::Router& router) {
  const auto id = http::path_param("detection_id", http::ParamType::kInteger);
  router.add(http::Route("GET", "/api/history/{detection_id}", "history_detail", history_detail)
                 .in_group("Stats")
                 .with_params({id}));
  router.add(http::Route("DELETE", "/api/history/{detection_id}", "history_delete", history_delete)
                 .in_group("Stats")
                 .with_params({id}));
  // No parameters are declared because the handler reads the JSON body itself.
  router.add(
      http::Route("POST", "/api/history/batch-delete", "history_batch_delete", history_batch_delete)
          .in_group("Stats"));
}

}  // namespace tavrin::server
