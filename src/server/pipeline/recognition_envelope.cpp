/*
 * Turns a finished PipelineResult, or an error text, into the ANPRResponse sent to a client.
 * build_response passes each plate through plate_of and reads the make/model/colour figures from
 * loose JSON through text_of, number_of and integer_of, which look a key up with member. An absent
 * or null key leaves the field empty, while a value of another kind throws TypeError and no
 * envelope is made.
 */
#include "server/pipeline/recognition_envelope.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/timestamp.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The pointer leads into `object` itself, so it is good only while that JSON lives unchanged. A
// plate whose data is not an object reads as having none of the keys.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw TypeError(std::string(key) + ": Input should be a valid string");
  return value->get<std::string>();
}

std::optional<double> number_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) throw TypeError(std::string(key) + ": Input should be a valid number");
  return value->get<double>();
}

std::optional<std::int64_t> integer_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // A whole number written with a fraction, as JSON numbers sometimes are.
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // 9007199254740992 is 2^53: below it a double holds each whole number exactly, and the cast
    // stays within 64 bits. 250.0 gives 250, while 2.5, NaN and infinity fail the test and reach
    // the throw.
    if (std::abs(number) < 9007199254740992.0 && std::trunc(number) == number) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw TypeError(std::string(key) + ": Input should be a valid integer");
}

// One make/model/colour field of a plate and its confidence ("<name>_conf").
void copy_field(const Json& mmc, const std::string& name, std::optional<std::string>& text,
                std::optional<double>& confidence) {
  text = text_of(mmc, name.c_str());
  // For the name "mmc_make" the two reads take "mmc_make" and "mmc_make_conf"; either may be
  // absent without the other.
  confidence = number_of(mmc, (name + "_conf").c_str());
}

DetectionResult plate_of(const PlateResult& plate) {
  // Checked before a field is filled, since ocr_conf is JSON and may hold something other than a
  // number.
  if (!plate.ocr_conf.is_number()) throw TypeError("ocr_conf: Input should be a valid number");
  DetectionResult result;
  result.plate_text = plate.ocr;
  result.confidence = plate.ocr_conf.get<double>();
  result.bbox = {plate.ltrb[0], plate.ltrb[1], plate.ltrb[2], plate.ltrb[3]};
  result.detection_confidence = static_cast<double>(plate.ltrb_conf);
  const Json& mmc = plate.mmc;
  copy_field(mmc, "mmc_make", result.mmc_make, result.mmc_make_conf);
  copy_field(mmc, "mmc_model", result.mmc_model, result.mmc_model_conf);
  copy_field(mmc, "mmc_color", result.mmc_color, result.mmc_color_conf);
  copy_field(mmc, "mmc_type", result.mmc_type, result.mmc_type_conf);
  copy_field(mmc, "mmc_plate", result.mmc_plate, result.mmc_plate_conf);
  copy_field(mmc, "mmc_plate_nation", result.mmc_plate_nation, result.mmc_plate_nation_conf);
  copy_field(mmc, "mmc_vehicle_side", result.mmc_vehicle_side, result.mmc_vehicle_side_conf);
  return result;
}

}  // namespace

ANPRResponse build_response(const PipelineResult& result) {
  ANPRResponse envelope;
  // Converted first: a single plate with a wrong value makes the whole call throw, so no partial
  // list is returned.
  for (const auto& plate : result.results) envelope.results.push_back(plate_of(plate));
  envelope.success = true;
  envelope.detection_id = result.detection_id;
  envelope.processing_sec = round_to(result.processing_sec, 3);
  envelope.detector_sec = round_to(result.detector_sec, 3);
  envelope.ocr_sec = round_to(result.ocr_sec, 3);
  envelope.mmc_model_sec = number_of(result.meta, "mmc_model_sec");
  envelope.mmc_request_sec = number_of(result.meta, "mmc_request_sec");
  envelope.mmc_daily_limit = integer_of(result.meta, "mmc_daily_limit");
  envelope.mmc_calls_today = integer_of(result.meta, "mmc_calls_today");
  envelope.mmc_request_id = text_of(result.meta, "mmc_request_id");
  envelope.mmc_error = text_of(result.meta, "mmc_error");
  // Taken after the recognition, as the answer is made.
  envelope.timestamp = now_local_iso_timestamp();
  return envelope;
}

ANPRResponse error_response(const std::string& error) {
  ANPRResponse envelope;
  envelope.success = false;
  envelope.timestamp = now_local_iso_timestamp();
  envelope.error = error;
  return envelope;
}

}  // namespace tavrin::server
