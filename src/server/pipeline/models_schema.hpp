// The typed records of the HTTP API: the recognition envelope ANPRResponse with one
// DetectionResult per plate, and the JSON request bodies Base64ImageRequest and
// WatchlistItem. Unset optional fields are null; to_json() keeps every field (nulls too),
// and the single-image routes declare the envelope with nulls left out at every level.
//
//   ANPRResponse envelope{.success = true, .timestamp = now, .results = {plate}};
//   return http::Response::json(envelope.to_json());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/http/parameters.hpp"

namespace tavrin::http {
class WebApp;
}

namespace tavrin::server {

// One plate of the envelope.
struct DetectionResult {
  std::string plate_text;
  double confidence = 0;               // 0 to 100
  std::array<std::int64_t, 4> bbox{};  // left, top, right, bottom in pixels
  double detection_confidence = 0;     // 0 to 100
  std::optional<std::string> mmc_make;
  std::optional<double> mmc_make_conf;
  std::optional<std::string> mmc_model;
  std::optional<double> mmc_model_conf;
  std::optional<std::string> mmc_color;
  std::optional<double> mmc_color_conf;
  std::optional<std::string> mmc_type;
  std::optional<double> mmc_type_conf;
  std::optional<std::string> mmc_plate;
  std::optional<double> mmc_plate_conf;
  std::optional<std::string> mmc_plate_nation;
  std::optional<double> mmc_plate_nation_conf;
  std::optional<std::string> mmc_vehicle_side;
  std::optional<double> mmc_vehicle_side_conf;

  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The recognition envelope of the single-image routes and of each batch item.
struct ANPRResponse {
  bool success = false;
  std::optional<std::int64_t> detection_id;
  std::string timestamp;
  std::vector<DetectionResult> results;
  double processing_sec = 0;
  double detector_sec = 0;
  double ocr_sec = 0;
  std::optional<double> mmc_model_sec;
  std::optional<double> mmc_request_sec;
  std::optional<std::int64_t> mmc_daily_limit;
  std::optional<std::int64_t> mmc_calls_today;
  std::optional<std::string> mmc_request_id;
  std::optional<std::string> mmc_error;
  std::optional<std::string> error;

  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The JSON body of the Base64 routes: the image file in Base64 and an optional region.
struct Base64ImageRequest {
  std::string image;
  std::optional<std::string> region;

  [[nodiscard]] static const http::RecordSchema& schema();
  // From the framework's validated body (see http::validate_record).
  [[nodiscard]] static Base64ImageRequest from_json(const nlohmann::ordered_json& fields);
};

// The JSON body of a new watchlist entry: the plate and an optional label ("" when absent).
// Both are stored and shown in every alert view, so their lengths are bounded (characters).
struct WatchlistItem {
  static constexpr std::size_t kMaxPlateChars = 32;
  static constexpr std::size_t kMaxLabelChars = 200;

  std::string plate;
  std::string label;

  [[nodiscard]] static const http::RecordSchema& schema();
  [[nodiscard]] static WatchlistItem from_json(const nlohmann::ordered_json& fields);
};

// Registers the JSON schemas of the answer records with the API description.
void add_response_schemas(http::WebApp& app);

}  // namespace tavrin::server
