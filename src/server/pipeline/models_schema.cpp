/*
 * Converts the API's typed records to and from JSON and describes them for the API documentation.
 * Answers go out through to_json(), the envelope calling it for each of its plates. Request bodies
 * come in through from_json(), which relies on the matching schema() having been applied first,
 * because it reads the fields without checks of its own. The answer schemas are written out by
 * hand beside to_json(), so a field added to one must be added to the other.
 */
#include "server/pipeline/models_schema.hpp"

#include "server/http/web_app.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the key of an unset field in the answer, with null as its value.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The JSON schema of one field: property("string", true) gives {"type": ["string", "null"]},
// property("string", false) gives {"type": "string"}.
Json property(const char* type, bool nullable) {
  return {{"type", nullable ? Json::array({type, "null"}) : Json(type)}};
}

}  // namespace

// The JSON type keeps insertion order, so the keys appear in the answer as listed here.
Json DetectionResult::to_json() const {
  return {{"plate_text", plate_text},
          {"confidence", confidence},
          {"bbox", bbox},
          {"detection_confidence", detection_confidence},
          {"mmc_make", or_null(mmc_make)},
          {"mmc_make_conf", or_null(mmc_make_conf)},
          {"mmc_model", or_null(mmc_model)},
          {"mmc_model_conf", or_null(mmc_model_conf)},
          {"mmc_color", or_null(mmc_color)},
          {"mmc_color_conf", or_null(mmc_color_conf)},
          {"mmc_type", or_null(mmc_type)},
          {"mmc_type_conf", or_null(mmc_type_conf)},
          {"mmc_plate", or_null(mmc_plate)},
          {"mmc_plate_conf", or_null(mmc_plate_conf)},
          {"mmc_plate_nation", or_null(mmc_plate_nation)},
          {"mmc_plate_nation_conf", or_null(mmc_plate_nation_conf)},
          {"mmc_vehicle_side", or_null(mmc_vehicle_side)},
          {"mmc_vehicle_side_conf", or_null(mmc_vehicle_side_conf)}};
}

Json ANPRResponse::to_json() const {
  // Starts as an explicit array because a default Json is null: a picture without plates must
  // answer "results": [].
  Json plates = Json::array();
  for (const auto& plate : results) plates.push_back(plate.to_json());
  return {{"success", success},
          {"detection_id", or_null(detection_id)},
          {"timestamp", timestamp},
          {"results", std::move(plates)},
          {"processing_sec", processing_sec},
          {"detector_sec", detector_sec},
          {"ocr_sec", ocr_sec},
          {"mmc_model_sec", or_null(mmc_model_sec)},
          {"mmc_request_sec", or_null(mmc_request_sec)},
          {"mmc_daily_limit", or_null(mmc_daily_limit)},
          {"mmc_calls_today", or_null(mmc_calls_today)},
          {"mmc_request_id", or_null(mmc_request_id)},
          {"mmc_error", or_null(mmc_error)},
          {"error", or_null(error)}};
}

const http::RecordSchema& Base64ImageRequest::schema() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // ends, so the returned reference stays valid.
  static const http::RecordSchema record{
      "Base64ImageRequest",
      {{"image", http::ParamType::kText, true, nullptr, false},
       {"region", http::ParamType::kText, false, nullptr, true}}};
  return record;
}

// at() throws for a missing key, so even the optional region must be present, as null when the
// client left it out. That null leaves request.region unset.
Base64ImageRequest Base64ImageRequest::from_json(const Json& fields) {
  Base64ImageRequest request;
  request.image = fields.at("image").get<std::string>();
  if (const auto& region = fields.at("region"); !region.is_null())
    request.region = region.get<std::string>();
  return request;
}

// The label's default is "" rather than null, which is what lets from_json() read it as text
// without a null test.
const http::RecordSchema& WatchlistItem::schema() {
  static const http::RecordSchema record{"WatchlistItem",
                                         {{"plate", http::ParamType::kText, true, nullptr, false},
                                          {"label", http::ParamType::kText, false, "", false}}};
  return record;
}

// A null in either field would throw here, as would a missing key. The length bounds of the record
// are not tested in this conversion.
WatchlistItem WatchlistItem::from_json(const Json& fields) {
  return {fields.at("plate").get<std::string>(), fields.at("label").get<std::string>()};
}

void add_response_schemas(http::WebApp& app) {
  // The four fields that every plate has. They are also the "required" list below.
  Json plate_properties = {{"plate_text", property("string", false)},
                           {"confidence", property("number", false)},
                           {"bbox", {{"type", "array"}, {"items", {{"type", "integer"}}}}},
                           {"detection_confidence", property("number", false)}};
  // Each name adds a nullable text and a nullable number, as in "mmc_make" and "mmc_make_conf".
  // The seven pairs and the four fields above make the 18 keys of DetectionResult::to_json(), in
  // the same order.
  for (const char* name : {"mmc_make", "mmc_model", "mmc_color", "mmc_type", "mmc_plate",
                           "mmc_plate_nation", "mmc_vehicle_side"}) {
    plate_properties[name] = property("string", true);
    plate_properties[std::string(name) + "_conf"] = property("number", true);
  }
  // The nullable fields are left out of "required" because the single-image routes drop nulls, so
  // a valid answer may lack them.
  app.add_schema("DetectionResult",
                 {{"title", "DetectionResult"},
                  {"type", "object"},
                  {"properties", plate_properties},
                  {"required", {"plate_text", "confidence", "bbox", "detection_confidence"}}});
  // The "$ref" under "results" points to the plate schema by name, so it must stay equal to the
  // name registered above. Of the 14 properties the six that cannot be null are required; the
  // other eight may be null or absent.
  app.add_schema(
      "ANPRResponse",
      {{"title", "ANPRResponse"},
       {"type", "object"},
       {"properties",
        {{"success", property("boolean", false)},
         {"detection_id", property("integer", true)},
         {"timestamp", property("string", false)},
         {"results",
          {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/DetectionResult"}}}}},
         {"processing_sec", property("number", false)},
         {"detector_sec", property("number", false)},
         {"ocr_sec", property("number", false)},
         {"mmc_model_sec", property("number", true)},
         {"mmc_request_sec", property("number", true)},
         {"mmc_daily_limit", property("integer", true)},
         {"mmc_calls_today", property("integer", true)},
         {"mmc_request_id", property("string", true)},
         {"mmc_error", property("string", true)},
         {"error", property("string", true)}}},
       {"required",
        {"success", "timestamp", "results", "processing_sec", "detector_sec", "ocr_sec"}}});
}

}  // namespace tavrin::server
