/*
 * Describes the server's HTTP interface as OpenAPI-style data attached to the app: named record
 * schemas, the accepted credentials, and the bodies, answers and failures of the routes.
 * describe_api runs the three steps on one WebApp. The schemas are plain JSON put together by
 * small builders, and routes point to the named ones by reference, so a name given to add_schema
 * has to match the text given to ref. Nothing here handles a request; when a handler's JSON
 * changes, its description has to be changed by hand.
 */
#include "server/routes/api_description.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "server/guard/access_rules.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// ref("LogEntry") gives {"$ref": "#/components/schemas/LogEntry"}. The name is only text here: a
// misspelt one still builds and leaves a reference that leads nowhere.
Json ref(const std::string& schema) { return {{"$ref", "#/components/schemas/" + schema}}; }
Json array_of(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
Json type(const char* name) { return {{"type", name}}; }
// nullable("string") gives {"type": ["string", "null"]}. It says the value may be null, not that
// the key may be left out; that is decided by `optional` in record.
Json nullable(const char* name) { return {{"type", Json::array({name, "null"})}}; }
// A stored list column: a list, or null when the row holds none.
Json stored_list(Json items) {
  return {{"type", Json::array({"array", "null"})}, {"items", std::move(items)}};
}
// These are built during static initialisation, so describe_api has to run after it: a static
// initialiser in another file could find them not yet built.
const Json kText = type("string");
const Json kInteger = type("integer");
const Json kNumber = type("number");
const Json kBoolean = type("boolean");

// An object record: its members in order, all of them required unless listed in `optional`.
Json record(const char* title, std::initializer_list<std::pair<const char*, Json>> members,
            std::initializer_list<const char*> optional = {}) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& [name, schema] : members) {
    properties[name] = schema;
    bool is_optional = false;
    // Wrapped in std::string to compare the characters; two const char* would be compared by
    // address. A name in `optional` that matches no member has no effect.
    for (const char* other : optional) is_optional = is_optional || std::string(other) == name;
    if (!is_optional) required.push_back(name);
  }
  Json schema = Json::object();
  // An empty title marks a schema used inline and adds no "title" key.
  if (title[0] != '\0') schema["title"] = title;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Left out when each member is optional, as for Statistics; older JSON Schema drafts do not
  // allow an empty list.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

void add_records(http::WebApp& app) {
  // allOf joins the upload's own three members with one of two shapes, so a good item is flat:
  // index and filename stand beside the envelope's fields, not around them. ANPRResponse is
  // referred to by name and is not added in this function.
  app.add_schema("BatchItemResult",
                 {{"title", "BatchItemResult"},
                  {"description",
                   "One upload of a batch: its index and file name, then either the recognition "
                   "envelope's fields (nulls kept) or \"success\": false and \"error\"."},
                  {"allOf",
                   {record("", {{"index", kInteger}, {"filename", kText}, {"success", kBoolean}}),
                    {{"anyOf", {ref("ANPRResponse"), record("", {{"error", kText}})}}}}}});
  app.add_schema("BatchResult",
                 record("BatchResult", {{"total_images", kInteger},
                                        {"total_plates", kInteger},
                                        {"results", array_of(ref("BatchItemResult"))}}));
  app.add_schema("WatchlistAlert", record("WatchlistAlert", {{"plate", kText}, {"label", kText}}));
  // The stored list columns may be null, while crop_urls and watchlist_alerts are typed as lists
  // without null. bboxes is a list of lists, such as [[10, 20, 110, 50]] for one plate, and
  // success is the integer 1 or 0, not a boolean. mmc_data names no type, so its schema accepts
  // any JSON value.
  app.add_schema(
      "HistoryRecord",
      record("HistoryRecord",
             {{"id", kInteger},
              {"timestamp", kText},
              {"num_plates", kInteger},
              {"plates", stored_list(kText)},
              {"confidences", stored_list(kNumber)},
              {"bboxes", stored_list(array_of(kNumber))},
              {"processing_time", nullable("number")},
              {"detector_time", nullable("number")},
              {"ocr_time", nullable("number")},
              {"image_path", nullable("string")},
              {"thumbnail_path", nullable("string")},
              {"success", {{"type", "integer"}, {"description", "1: plates found, 0: none"}}},
              {"mmc_data", {{"description", "make/model/colour data: meta and per_plate"}}},
              {"detection_confidences", stored_list(kNumber)},
              {"thumbnail_url", nullable("string")},
              {"full_image_url", nullable("string")},
              {"crop_urls", array_of(kText)},
              {"processing_sec", kNumber},
              {"detector_sec", kNumber},
              {"ocr_sec", kNumber},
              {"watchlist_alerts", array_of(ref("WatchlistAlert"))}}));
  Json export_row = record("HistoryExportRow", {{"detection_id", kInteger},
                                                {"timestamp", kText},
                                                {"plate", kText},
                                                {"confidence", kNumber},
                                                {"bbox", array_of(kInteger)},
                                                {"processing_sec", kNumber},
                                                {"detector_sec", kNumber},
                                                {"ocr_sec", kNumber}});
  for (const char* name :
       {"mmc_make", "mmc_model", "mmc_color", "mmc_type", "mmc_plate_nation", "mmc_vehicle_side"}) {
    // Both entries are needed: the property gives the type, and `required` says the key is present
    // even when its value is null. The six share one shape, so a further column of this kind needs
    // only its name in the list above.
    export_row["properties"][name] = nullable("string");
    export_row["required"].push_back(name);
  }
  // Added after the loop so that it stays the last of the fifteen columns.
  export_row["properties"]["watchlist_label"] = kText;
  export_row["required"].push_back("watchlist_label");
  app.add_schema("HistoryExportRow", std::move(export_row));
  app.add_schema("WatchlistEntry", record("WatchlistEntry", {{"id", kInteger},
                                                             {"plate", kText},
                                                             {"label", nullable("string")},
                                                             {"note", nullable("string")},
                                                             {"created_at", kText}}));
  // The three mmc_ members may be absent but are text when present, whereas watchlist_label and
  // note are present and may be null.
  app.add_schema("AlertRecord", record("AlertRecord",
                                       {{"id", kInteger},
                                        {"timestamp", kText},
                                        {"plate", kText},
                                        {"watchlist_label", nullable("string")},
                                        {"note", nullable("string")},
                                        {"detection_id", kInteger},
                                        {"confidence", kNumber},
                                        {"is_read", kInteger},
                                        {"mmc_color", kText},
                                        {"mmc_make", kText},
                                        {"mmc_model", kText}},
                                       {"mmc_color", "mmc_make", "mmc_model"}));
  app.add_schema("LogEntry", record("LogEntry", {{"timestamp", kText},
                                                 {"full_timestamp", kText},
                                                 {"message", kText},
                                                 {"level", kText}}));
  // The three required members, model_loaded, uptime and healthy, are just those of the short form
  // under GET /api/health/check, so a short report satisfies this schema as well.
  app.add_schema("HealthReport",
                 record("HealthReport",
                        {{"model_loaded", kBoolean},
                         {"consecutive_failures", kInteger},
                         {"uptime", kNumber},
                         {"requests_served", kInteger},
                         {"errors", kInteger},
                         {"pid", kInteger},
                         {"memory_mb", kNumber},
                         {"healthy", kBoolean}},
                        {"consecutive_failures", "requests_served", "errors", "pid", "memory_mb"}));
  // The optional list names all sixteen members after uptime, which leaves the nine from server_id
  // to uptime required. The description added below counts on this split, so a new member belongs
  // after uptime and in the optional list, or the text has to change.
  Json health = record(
      "HealthStatus",
      {{"server_id", kText},
       {"status", kText},
       {"version", kText},
       {"sdk_version", kText},
       {"models_loaded", kBoolean},
       {"started_by", kText},
       {"detector_version", kText},
       {"ocr_version", kText},
       {"uptime", kNumber},
       {"host", kText},
       {"port", kInteger},
       {"config_dir", kText},
       {"db_path", kText},
       {"backend_requested", kText},
       {"backend_active", nullable("string")},
       {"region", kText},
       {"requests_served", kInteger},
       {"errors", kInteger},
       {"threads", kInteger},
       {"mmc_available", kBoolean},
       {"mmc_quota_exhausted", kBoolean},
       {"mmc_calls_today", kInteger},
       {"mmc_daily_limit", kInteger},
       {"mmc_remaining", kInteger},
       {"health_check", ref("HealthReport")}},
      {"host", "port", "config_dir", "db_path", "backend_requested", "backend_active", "region",
       "requests_served", "errors", "threads", "mmc_available", "mmc_quota_exhausted",
       "mmc_calls_today", "mmc_daily_limit", "mmc_remaining", "health_check"});
  health["description"] =
      "Without credentials on a network bind only the first nine members are sent.";
  app.add_schema("HealthStatus", std::move(health));
  // With no member required, a reply holding only "error" fits as well as one with the figures.
  app.add_schema(
      "Statistics",
      record("Statistics",
             {{"total_detections", kInteger},
              {"successful_detections", kInteger},
              {"failed_detections", kInteger},
              {"total_plates_found", kInteger},
              {"avg_processing_sec", kNumber},
              {"uptime", kNumber},
              {"requests_served", kInteger},
              {"error", kText}},
             {"total_detections", "successful_detections", "failed_detections",
              "total_plates_found", "avg_processing_sec", "uptime", "requests_served", "error"}));
  app.add_schema(
      "ChartData",
      record("ChartData",
             {{"hourly",
               array_of(record("", {{"hour", kText}, {"count", kInteger}, {"plates", kInteger}}))},
              {"top_plates", array_of(record("", {{"plate", kText}, {"count", kInteger}}))},
              {"success_rate", kNumber}}));
  // Only available, backend and usage can be counted on; a client has to cope without the
  // local-server and quota members.
  app.add_schema("MMCStatus",
                 record("MMCStatus",
                        {{"available", kBoolean},
                         {"backend", kText},
                         {"usage", kText},
                         {"local_server_url", kText},
                         {"local_model", kText},
                         {"quota_exhausted", kBoolean},
                         {"mmc_calls_today", kInteger},
                         {"mmc_daily_limit", kInteger},
                         {"mmc_remaining", kInteger},
                         {"message", kText}},
                        {"local_server_url", "local_model", "quota_exhausted", "mmc_calls_today",
                         "mmc_daily_limit", "mmc_remaining", "message"}));
}

// The credentials the access gate takes; on a loopback bind it asks for none.
void add_security(http::WebApp& app) {
  // The leading space joins this to each description, giving "The API token. Needed when ...".
  const std::string when =
      " Needed when the server is bound beyond the loopback interface; the token is shown by "
      "`tv-anpr server token`.";
  app.add_security_scheme(
      "bearerToken",
      {{"type", "http"}, {"scheme", "bearer"}, {"description", "The API token." + when}});
  // The same token as the bearer form, sent in a header of its own; "apiKey" is the OpenAPI type
  // for a named header, query or cookie value.
  app.add_security_scheme("tokenHeader", {{"type", "apiKey"},
                                          {"in", "header"},
                                          {"name", "X-TV-ANPR-Token"},
                                          {"description", "The API token." + when}});
  // The cookie name is taken from kSessionCookie, so changing the constant changes the description
  // with it; the header name above is a literal to be kept in step by hand.
  app.add_security_scheme(
      "sessionCookie",
      {{"type", "apiKey"},
       {"in", "cookie"},
       {"name", std::string(kSessionCookie)},
       {"description", "The browser session that signing in at /login sets." + when}});
}

// An unnamed record with each member required, for bodies and answers described in place.
Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
  return record("", members);
}

void describe_routes(http::Router& router) {
  // An empty schema places no limits on the value; a null Json would not be a schema at all.
  const Json any_json = Json::object();
  const Json binary{{"type", "string"}, {"format", "binary"}};

  // The loop sees the routes present at this moment, so they have to be registered before
  // describe_api runs. Asking is_public_path avoids a second list of open paths here.
  for (auto& route_pointer : router.routes()) {
    if (is_public_path(route_pointer->path)) {
      router.route(route_pointer->method, route_pointer->path).open_to_all();
    }
  }

  router.route("GET", "/api/images/{filename}")
      .answers("image/jpeg", binary)
      .fails_with(404, "Image not found, or no image storage");
  router.route("GET", "/api/health").answers("application/json", ref("HealthStatus"));
  router.route("GET", "/api/regions")
      .answers("application/json", object_of({{"internal_groups", any_json},
                                              {"model_regions", any_json},
                                              {"country_codes", any_json}}));
  router.route("GET", "/api/region")
      .answers("application/json",
               object_of({{"default_region", kText}, {"active_region", kText}}));
  router.route("PUT", "/api/region")
      .reads_body("application/json", object_of({{"region", kText}}))
      .answers(
          "application/json",
          object_of({{"success", kBoolean}, {"previous_region", kText}, {"current_region", kText}}))
      .fails_with(400, "Missing or unknown region")
      .fails_with(503, "OCR model not loaded");
  // The body uses record instead of object_of because either model may be named alone; a body with
  // neither is the 400, a rule the schema itself does not express.
  router.route("PUT", "/api/models")
      .reads_body("application/json", record("", {{"detector_model", kText}, {"ocr_model", kText}},
                                             {"detector_model", "ocr_model"}))
      .answers("application/json",
               object_of({{"success", kBoolean}, {"detector_model", kText}, {"ocr_model", kText}}))
      .fails_with(400, "Neither model named")
      .fails_with(500, "Reload failed; the previous models are back");

  const Json url_body = record("", {{"url", kText}, {"region", nullable("string")}}, {"region"});
  // Runs once for the plain routes and once for the make/model/colour ones, so base + "/url"
  // covers /api/anpr/url and /api/anpr/mmc/url.
  for (const std::string base : {"/api/anpr", "/api/anpr/mmc"}) {
    router.route("POST", base + "/binary")
        .reads_body("application/octet-stream", binary)
        .reads_body("image/jpeg", binary)
        .reads_body("image/png", binary);
    router.route("POST", base + "/url")
        .reads_body("application/json", url_body)
        .fails_with(400, "Missing or refused URL");
    router.route("POST", base + "/batch")
        .answers("application/json", ref("BatchResult"))
        .fails_with(413, "Too many images");
    // The empty kind is the base path itself. Two bases by four kinds give eight routes with this
    // 503; the batch route is not among them.
    for (const std::string kind : {"", "/base64", "/binary", "/url"}) {
      router.route("POST", base + kind).fails_with(503, "Models not loaded");
    }
  }

  router.route("GET", "/api/stats").answers("application/json", ref("Statistics"));
  router.route("GET", "/api/stats/chart").answers("application/json", ref("ChartData"));
  router.route("GET", "/api/history").answers("application/json", array_of(ref("HistoryRecord")));
  router.route("GET", "/api/history/search")
      .answers("application/json", array_of(ref("HistoryRecord")));
  // The two media types describe one path, with `fmt` choosing between them. A box is a list such
  // as [10, 20, 110, 50] in JSON but one text cell, 10|20|110|50, in CSV.
  router.route("GET", "/api/history/export/{fmt}")
      .answers("text/csv", {{"type", "string"},
                            {"description",
                             "fmt \"csv\": one row per plate, the columns of "
                             "HistoryExportRow; the box as left|top|right|bottom"}})
      .answers("application/json", array_of(ref("HistoryExportRow")))
      .fails_with(404, "Database not initialized");
  router.route("GET", "/api/history/{detection_id}")
      .answers("application/json", ref("HistoryRecord"))
      .fails_with(404, "Detection not found");
  router.route("DELETE", "/api/history/{detection_id}")
      .answers("application/json", object_of({{"deleted", kBoolean}}))
      .fails_with(404, "Detection not found");
  // "deleted" is a count here, but a boolean in the single delete above.
  router.route("POST", "/api/history/batch-delete")
      .reads_body("application/json", object_of({{"ids", array_of(kInteger)}}))
      .answers("application/json", object_of({{"deleted", kInteger}}))
      .fails_with(400, "ids must be a non-empty list")
      .fails_with(404, "Database not initialized");

  router.route("GET", "/api/watchlist")
      .answers("application/json", array_of(ref("WatchlistEntry")));
  router.route("POST", "/api/watchlist")
      .answers("application/json", any_json)
      .fails_with(400, "Plate text is required")
      .fails_with(503, "Database not initialized");
  router.route("DELETE", "/api/watchlist/{watchlist_id}")
      .answers("application/json", object_of({{"deleted", kBoolean}}))
      .fails_with(404, "Watchlist entry not found")
      .fails_with(503, "Database not initialized");
  router.route("GET", "/api/alerts").answers("application/json", array_of(ref("AlertRecord")));
  router.route("GET", "/api/alerts/count")
      .answers("application/json", object_of({{"count", kInteger}}));
  router.route("POST", "/api/alerts/read")
      .answers("application/json", object_of({{"marked", kInteger}}));

  router.route("GET", "/api/mmc/status").answers("application/json", ref("MMCStatus"));
  // The enum puts the two accepted words in the schema, so a client can check before sending;
  // another word is the 400.
  router.route("PUT", "/api/mmc/backend")
      .reads_body("application/json",
                  object_of({{"backend", {{"type", "string"}, {"enum", {"cloud", "local"}}}}}))
      .answers("application/json",
               object_of({{"success", kBoolean}, {"backend", kText}, {"available", kBoolean}}))
      .fails_with(400, "backend must be 'cloud' or 'local'");

  router.route("GET", "/api/logs").answers("application/json", array_of(ref("LogEntry")));
  // A schema cannot express the event framing, so the stream is typed as a string and the framing
  // told in words.
  router.route("GET", "/api/events")
      .answers("text/event-stream",
               {{"type", "string"},
                {"description",
                 "Server-sent events: \"event: connected\" first, then one "
                 "\"data:\" line per log entry (LogEntry) or watchlist alert, as "
                 "single-line JSON."}})
      .fails_with(503, "Too many open event streams");
  router.route("GET", "/api/threads")
      .answers("application/json", object_of({{"threads", kInteger}, {"active", kInteger}}));
  router.route("PUT", "/api/threads")
      .answers("application/json", object_of({{"threads", kInteger}, {"previous", kInteger}}))
      .fails_with(400, "Thread count must be between 1 and 32");
  // anyOf, not oneOf: a short report matches both shapes, which oneOf would reject.
  router.route("GET", "/api/health/check")
      .answers("application/json", {{"anyOf",
                                     {ref("HealthReport"), object_of({{"healthy", kBoolean},
                                                                      {"model_loaded", kBoolean},
                                                                      {"uptime", kNumber}})}}});
  // No properties are listed, so this description does not need to follow each configuration key.
  router.route("GET", "/api/config")
      .answers("application/json",
               {{"type", "object"},
                {"description",
                 "The configuration in force; make/model/colour secrets show as "
                 "\"***\"."}});
}

}  // namespace

void describe_api(http::WebApp& app) {
  add_records(app);
  add_security(app);
  describe_routes(app.router());
}

}  // namespace tavrin::server
