/*
 * Builds the answer for one image: build_response for a completed recognition, error_response for
 * a failed one. Plate data and figures arrive as JSON, and small readers built on member check the
 * kind of each value before converting it. An absent key and a null are treated alike, as an empty
 * optional; a wrong kind throws TypeError naming the key, which leaves build_response without a
 * result.
 */
#include "server/recognition_envelope.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/timestamp.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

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

// Integers count as numbers too, so a stored 1 comes out as 1.0; text such as "0.9" is refused,
// not parsed.
std::optional<double> number_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) throw TypeError(std::string(key) + ": Input should be a valid number");
  return value->get<double>();
}

std::optional<std::int64_t> integer_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // Kept apart from the float case because get<std::int64_t>() on a float would silently cut its
  // fraction off.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // A whole number written with a fraction, as JSON numbers sometimes are.
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The bound is 2^53, past which doubles skip whole numbers; it also rejects infinity, and NaN
    // fails the comparison. So 1000.0 becomes 1000 and 1000.5 throws.
    if (std::abs(number) < 9007199254740992.0 && std::trunc(number) == number) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw TypeError(std::string(key) + ": Input should be a valid integer");
}

DetectionResult plate_of(const PlateResult& plate) {
  const Json& mmc = plate.mmc;
  if (!plate.ocr_conf.is_number()) throw TypeError("ocr_conf: Input should be a valid number");
  // Designated initialisers must follow the order in which DetectionResult declares its members,
  // so a field moved there has to move here. They are evaluated in that order, and the first
  // malformed one throws.
  return {.plate_text = plate.ocr,
          .confidence = plate.ocr_conf.get<double>(),
          .bbox = {plate.ltrb[0], plate.ltrb[1], plate.ltrb[2], plate.ltrb[3]},
          .detection_confidence = static_cast<double>(plate.ltrb_conf),
          .mmc_make = text_of(mmc, "mmc_make"),
          .mmc_make_conf = number_of(mmc, "mmc_make_conf"),
          .mmc_model = text_of(mmc, "mmc_model"),
          .mmc_model_conf = number_of(mmc, "mmc_model_conf"),
          .mmc_color = text_of(mmc, "mmc_color"),
          .mmc_color_conf = number_of(mmc, "mmc_color_conf"),
          .mmc_type = text_of(mmc, "mmc_type"),
          .mmc_type_conf = number_of(mmc, "mmc_type_conf"),
          .mmc_plate = text_of(mmc, "mmc_plate"),
          .mmc_plate_conf = number_of(mmc, "mmc_plate_conf"),
          .mmc_plate_nation = text_of(mmc, "mmc_plate_nation"),
          .mmc_plate_nation_conf = number_of(mmc, "mmc_plate_nation_conf"),
          .mmc_vehicle_side = text_of(mmc, "mmc_vehicle_side"),
          .mmc_vehicle_side_conf = number_of(mmc, "mmc_vehicle_side_conf")};
}

}  // namespace

ANPRResponse build_response(const PipelineResult& result) {
  ANPRResponse envelope;
  for (const auto& plate : result.results) envelope.results.push_back(plate_of(plate));
  envelope.success = true;
  envelope.detection_id = result.detection_id;
  envelope.processing_sec = round_to(result.processing_sec, 3);
  envelope.detector_sec = round_to(result.detector_sec, 3);
  envelope.ocr_sec = round_to(result.ocr_sec, 3);
  // For a recognition with no such data `meta` is an empty object, and these six fields stay
  // empty.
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
