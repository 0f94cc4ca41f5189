#include "recognition/mmc_merge.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/float_text.hpp"

namespace tavrin::tavrin_anpr_sdk::detail {
namespace {

// The figures copied from the back-end's answer, in this order.
constexpr std::array<std::string_view, 5> kCopiedFigures = {
    "mmc_model_sec", "mmc_request_sec", "mmc_daily_limit", "mmc_calls_today", "mmc_request_id"};

std::vector<MMCPlateQuery> build_queries(const cv::Mat& img, const ANPRResult& output) {
  const double height = img.rows;
  const double width = img.cols;
  if (height <= 0 || width <= 0) throw ValueError("Picture has no pixels");
  std::vector<MMCPlateQuery> queries;
  queries.reserve(output.results.size());
  for (const auto& plate : output.results) {
    queries.push_back({plate.ocr,
                       {round_to(plate.ltrb[0] / width, 4), round_to(plate.ltrb[1] / height, 4),
                        round_to(plate.ltrb[2] / width, 4), round_to(plate.ltrb[3] / height, 4)}});
  }
  return queries;
}

// A back-end's text value as plate text: null is no text, other non-text values their JSON.
std::string as_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Copies one field into the plate record: the record's own four keys are overwritten in
// place, everything else goes after them in the back-end's order.
void copy_field(PlateResult& plate, const std::string& key, const nlohmann::ordered_json& value) {
  if (key == "ocr") {
    plate.ocr = as_text(value);
  } else if (key == "ocr_conf") {
    plate.ocr_conf = value;
  } else if (key == "ltrb") {
    plate.ltrb = value.get<std::array<int, 4>>();
  } else if (key == "ltrb_conf") {
    plate.ltrb_conf = value.get<int>();
  } else {
    plate.mmc[key] = value;
  }
}

// The back-end's plate confidence (0 to 1) as the pipeline's 0 to 100 scale.
nlohmann::ordered_json confidence_percent(const MMCFields& fields) {
  const auto found = fields.find("mmc_plate_conf");
  if (found == fields.end() || found->is_null()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>() * 100;
  if (!found->is_number()) throw TypeError("mmc_plate_conf is not a number");
  return round_to(found->get<double>() * 100.0, 1);
}

void merge_plate(PlateResult& plate, const MMCFields& fields) {
  if (!fields.is_object()) throw TypeError("MMC result entry is not a mapping");
  for (const auto& [key, value] : fields.items()) copy_field(plate, key, value);
  if (!plate.ocr.empty()) return;
  const auto mmc_plate = fields.find("mmc_plate");
  if (mmc_plate == fields.end()) return;
  const std::string text = as_text(*mmc_plate);
  if (text.empty()) return;
  plate.ocr = text;
  plate.ocr_conf = confidence_percent(fields);
}

void merge(MMCBackend& mmc_client, const cv::Mat& img, ANPRResult& output) {
  const MMCEnrichResult answer = mmc_client.enrich(img, build_queries(img, output));
  if (!answer.is_object()) throw TypeError("MMC answer is not a mapping");
  const auto results = answer.find("results");
  if (results != answer.end() && !results->is_null()) {
    if (!results->is_array()) throw TypeError("MMC results are not a list");
    const std::size_t merged = std::min(results->size(), output.results.size());
    for (std::size_t i = 0; i < merged; ++i) merge_plate(output.results[i], (*results)[i]);
  }
  for (const auto key : kCopiedFigures) {
    const auto figure = answer.find(key);
    if (figure != answer.end()) output.mmc_figures[std::string(key)] = *figure;
  }
}

std::string error_text(const std::exception& error) {
  // Only the run-time kind itself is shown bare; derived kinds keep their own names.
  if (std::string_view(error_kind_name(error)) == "RuntimeError") return error.what();
  return describe_error(error);
}

}  // namespace

void enrich_mmc(MMCBackend& mmc_client, const cv::Mat& img, ANPRResult& output) noexcept {
  try {
    merge(mmc_client, img, output);
  } catch (const std::exception& error) {
    try {
      output.mmc_error = error_text(error);
    } catch (...) {
      output.mmc_error.reset();
    }
  } catch (...) {
    output.mmc_error = "Exception: unknown error";
  }
}

}  // namespace tavrin::tavrin_anpr_sdk::detail
